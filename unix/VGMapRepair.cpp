#include "unix/VGMapRepair.h"

#include <atomic>

#include "EvDebug.h"
#include "SMVolSnapInfo.h"

namespace {

class NotBuiltVGMapRepair : public VGMapRepair {
public:
    void verifyVGMapping(SMVolSnapInfo& a_record) override
    {
        KxLogWrite(1, "verifyVGMapping", __LINE__, a_record.getJobId(),
                   "Volume-group map repair is not available in this build; maps left as they are.");
    }
};

VGMapRepair& notBuilt()
{
    static NotBuiltVGMapRepair* repair = new NotBuiltVGMapRepair;  // lives until the process ends
    return *repair;
}

std::atomic<VGMapRepair*> g_current{nullptr};

} // namespace

VGMapRepair& vgMapRepair()
{
    VGMapRepair* current = g_current.load();
    return current ? *current : notBuilt();
}

ScopedVGMapRepair::ScopedVGMapRepair(VGMapRepair& a_repair) : m_previous(g_current.exchange(&a_repair)) {}

ScopedVGMapRepair::~ScopedVGMapRepair() { g_current.store(m_previous); }

void verifyVGMapping(SMVolSnapInfo& a_record) { vgMapRepair().verifyVGMapping(a_record); }
