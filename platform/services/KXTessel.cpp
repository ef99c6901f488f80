/*
 * Routes a Tessel number look-up to the directory installed at that moment, or to a fallback that
 * fails with a reason; the scoped object swaps the process-wide pointer and later puts the old one
 * back.
 */
#include "platform/services/KXTessel.h"

#include <atomic>

namespace {

class UnconfiguredTesselDirectory : public TesselDirectory {
public:
    int getTesselNumber(int, int&, std::string& a_strError) override
    {
        a_strError = "No application manager is configured for Tessel look-ups.";
        return -1;
    }
};

std::atomic<TesselDirectory*> g_current{nullptr};

} // namespace

TesselDirectory& tesselDirectory()
{
    static UnconfiguredTesselDirectory unconfigured;
    TesselDirectory* current = g_current.load();
    return current ? *current : unconfigured;
}

ScopedTesselDirectory::ScopedTesselDirectory(TesselDirectory& a_directory)
    : m_previous(g_current.exchange(&a_directory))
{
}

// Restores what the constructor displaced, so nested scopes must end in reverse order of their
// start.
ScopedTesselDirectory::~ScopedTesselDirectory() { g_current.store(m_previous); }

int KXTessel::getTesselNumber(int& a_nNumber, std::string* a_pError)
{
    std::string error;
    int rc = tesselDirectory().getTesselNumber(m_nTesselId, a_nNumber, error);
    if (rc != 0 && a_pError)
        *a_pError = error;
    return rc;
}
