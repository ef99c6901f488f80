/*
 * Answers small questions about a job's arrays and stores what was fetched for one of them. The
 * look-ups hand out pointers into the job's own host list, or null when nothing matches, so the
 * caller edits the job in place.
 */
#include "engineinfo/ArraySupport.h"

#include <cstdlib>

#include "KXPI_Base.h"
#include "KXPI_Focus.h"
#include "engineinfo/ArrayRecordText.h"
#include "engineinfo/MetaDataList.h"

namespace ArraySupport {

bool localMode() { return std::getenv("TRELVO_LOCAL_MODE") != nullptr; }

int platformKind()
{
    KXPI_Base platform;
    platform.setFocus(KXPI_Focus::getFocus());
    unsigned long type = platform.getPlatformType();
    // Bit 0x1 is tested first, so a type of 0x3 gives 1, not 2.
    if (type & 0x1)
        return 1;
    if (type & 0x2)
        return 2;
    return 4;
}

SMControlHostInfo* controlHostById(SMVolSnapInfo& a_job, int a_nId) { return a_job.findControlHost(a_nId); }

SMControlHostInfo* controlHostByArrayId(SMVolSnapInfo& a_job, const std::string& a_arrayId)
{
    // A job names few arrays; its list is walked for the first match.
    for (auto it = a_job.controlHostListBegin(); it != a_job.controlHostListEnd(); ++it)
        if (it->getSMArrayId() == a_arrayId)
            return &*it;
    return nullptr;
}

bool hasArrayConfigs(SMVolSnapInfo& a_job, int a_nControlHostId)
{
    // Through the record's reference-id index: a job may hold many arrays.
    std::string text;
    // Only whether the entry exists matters; the text read is dropped.
    return a_job.getMetaData(kRefArray, a_nControlHostId, kArrayConfigMetaType, text);
}

} // namespace ArraySupport

void processConfigInfo(SMVolSnapInfo& a_job, SMControlHostInfo& a_fetched, int a_nControlHostId)
{
    using namespace ArraySupport;
    if (!hasArrayConfigs(a_job, a_nControlHostId))
        MetaDataList::append(a_job, kRefArray, a_nControlHostId, kArrayConfigMetaType, a_fetched.getReserveFieldStr(),
                             true);
    // The walk goes on after a match, since several hosts may share the id. The cast keeps a
    // negative flags value from being sign-extended into the upper 32 bits.
    for (auto it = a_job.controlHostListBegin(); it != a_job.controlHostListEnd(); ++it)
        if (it->getControlHostId() == a_nControlHostId &&
            ArrayRecordText::hasVServer(it->getSnapVendorName(), static_cast<unsigned int>(it->getSMHostFlags())))
            it->setSMHostIP(a_fetched.getSMHostIP());
}
