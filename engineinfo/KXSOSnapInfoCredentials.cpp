/*
 * Supplies a description of the array behind a snapshot and takes it back afterwards.
 * getSnapArrayInfov2 first makes sure that the job record m_volSnapInfo holds the array's data,
 * taken from ArrayData in local mode and from the server otherwise, and then builds the
 * description on that record. snapCSLock guards the check and the additions to the record but is
 * not held during the server call. An object handed out goes back through releaseSnapArrayInfov2.
 */
#include "KXSOSnapInfo.h"

#include "ArrayData.h"
#include "KXMMSnapAPI.h"
#include "KXSOSnapArrayInfo.h"
#include "engineinfo/ArraySupport.h"

using namespace ArraySupport;

// Returns 0 on success and 1 on failure. The pointer must be null on entry, because the new object
// overwrites it and an older one would be lost.
int KXSOSnapInfo::getSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo)
{
    const char* fn = "KXSOSnapInfo::getSnapArrayInfov2";
    if (a_pArrayInfo) {
        logMessage(0, fn, "SnapArrayInfo ptr should be null.");
        return 1;
    }
    int num = snapControlHostId();
    {
        KxCriticalSectionLock lock(&snapCSLock);
        if (localMode()) {
            SMControlHostInfo info;
            if (!ArrayData::getInstance().getControlHostInfoById(num, info)) {
                logMessage(0, fn, "control host for num[%d] not found in local mode.", num);
                return 1;
            }
            // Once per job: a second view of the same array finds it there.
            if (!controlHostById(m_volSnapInfo, num))
                m_volSnapInfo.addControlHost(info);
        } else if (!hasArrayConfigs(m_volSnapInfo, num)) {
            // The server fills a record of its own while the lock is let go;
            // what it brought is then merged under the lock.
            SMVolSnapInfo reply;
            reply.setJobId(m_volSnapInfo.getJobId());
            KXMMSnapAPI client(platformKind());
            lock.resetCriticalSection(nullptr);
            if (!client.getArrayConfigs(num, reply)) {
                logMessage(-1, fn, "Unable to get array config info for array with num: %d", num);
                return 1;
            }
            logMessage(2, fn, "Successfully retrieved array with num [%d]", num);
            lock.resetCriticalSection(&snapCSLock);
            mergeArrayReply(reply);
        }
    }
    a_pArrayInfo = new KXSOSnapArrayInfo(m_volSnapInfo, num, m_event);
    int check = 0;
    if (a_pArrayInfo->getArrayNum(check) != 0) {
        logMessage(-1, fn, "Unable to get details for array with num: %d", num);
        return 1;
    }
    return 0;
}

// Adds only what the record still lacks, since another thread may have brought in the same array
// while the lock was free. The caller holds snapCSLock.
void KXSOSnapInfo::mergeArrayReply(const SMVolSnapInfo& a_reply)
{
    for (auto it = a_reply.controlHostListBegin(); it != a_reply.controlHostListEnd(); ++it)
        if (!controlHostById(m_volSnapInfo, it->getControlHostId()))
            m_volSnapInfo.addControlHost(*it);
    for (auto it = a_reply.metaDataListBegin(); it != a_reply.metaDataListEnd(); ++it)
        if (it->getRefType() == kRefArray && it->getMetaDataType() == kArrayConfigMetaType &&
            !hasArrayConfigs(m_volSnapInfo, it->getRefId()))
            m_volSnapInfo.addMetaData(*it, true);
}

void KXSOSnapInfo::releaseSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo)
{
    // Null is accepted and the pointer is reset, so a second release through the same variable
    // does nothing.
    if (a_pArrayInfo) {
        delete a_pArrayInfo;
        a_pArrayInfo = nullptr;
    }
}
