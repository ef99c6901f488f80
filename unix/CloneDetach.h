#pragma once

class SMVolSnapInfo;

// The clean-ups of a cloned test-environment application that the UNIX
// utility dispatches to by application type. Each reads its instructions
// from the record's test-environment metadata (type 38).
class CloneDetach {
public:
    virtual ~CloneDetach() = default;
    virtual bool detachOracleDB(SMVolSnapInfo& a_record) = 0;
    virtual bool detachDb2DB(SMVolSnapInfo& a_record) = 0;
    virtual bool detachMySql(SMVolSnapInfo& a_record) = 0;
    virtual bool detachPg(SMVolSnapInfo& a_record) = 0;
    virtual bool detachHana(SMVolSnapInfo& a_record) = 0;
    virtual bool cleanupAppForTestEnvFileSystem(SMVolSnapInfo& a_record) = 0;
};

// The process-wide one: the database support's clean-ups, unless a test
// installed another.
CloneDetach& cloneDetach();

class ScopedCloneDetach {
public:
    explicit ScopedCloneDetach(CloneDetach& a_detach);
    ~ScopedCloneDetach();
    ScopedCloneDetach(const ScopedCloneDetach&) = delete;
    ScopedCloneDetach& operator=(const ScopedCloneDetach&) = delete;

private:
    CloneDetach* m_previous;
};

// True for the application types of UNIX file systems.
bool isUnixFileSystemAppType(int a_appTypeId);
