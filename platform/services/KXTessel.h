#pragma once

#include <string>

// The application manager's answers about Tessels (backup domains). No
// application manager is reachable from this library: the default directory
// answers every question with an error, and tests install one of their own.
class TesselDirectory {
public:
    virtual ~TesselDirectory() = default;
    // 0 with the Tessel's number; non-zero with a reason when it is unknown.
    virtual int getTesselNumber(int a_nTesselId, int& a_nNumber, std::string& a_strError) = 0;
};

TesselDirectory& tesselDirectory();

class ScopedTesselDirectory {
public:
    explicit ScopedTesselDirectory(TesselDirectory& a_directory);
    ~ScopedTesselDirectory();
    ScopedTesselDirectory(const ScopedTesselDirectory&) = delete;
    ScopedTesselDirectory& operator=(const ScopedTesselDirectory&) = delete;

private:
    TesselDirectory* m_previous;
};

// One Tessel, by id.
class KXTessel {
public:
    explicit KXTessel(int a_nTesselId) : m_nTesselId(a_nTesselId) {}

    // 0 with a_nNumber filled in; non-zero when the number cannot be had,
    // with the reason in *a_pError when it is given.
    int getTesselNumber(int& a_nNumber, std::string* a_pError);

private:
    int m_nTesselId;
};
