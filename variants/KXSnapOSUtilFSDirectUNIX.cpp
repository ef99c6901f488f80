/*
 * Mounts and unmounts a snapshot group through the UNIX base class after blanking the group's
 * metadata text. Both entry points pass the base call as a lambda to one helper, which traces
 * entry and exit, clears the text, runs the call and adds its own code location to a failure. The
 * group belongs to the caller and its text is not put back, so it is still empty after the return.
 */
#include "KXSnapOSUtilFSDirectUNIX.h"

#include "EvDebug.h"
#include "SMMetaDataInfo.h"

namespace {

constexpr const char* kSource = "KXSnapOSUtilFSDirectUNIX";

// The call's entry and exit at level 2, when the log writer keeps them.
class Trace {
public:
    // The level is asked once and kept in m_on, so a change of log level during the call cannot
    // leave an "Entering" without its "Leaving".
    Trace(const char* a_function, long a_jobId) : m_function(a_function), m_jobId(a_jobId), m_on(KxLogEnabled(2))
    {
        if (m_on)
            KxLogWrite(2, m_function, __LINE__, m_jobId, "Entering");
    }
    ~Trace()
    {
        if (m_on)
            KxLogWrite(2, m_function, __LINE__, m_jobId, "Leaving");
    }
    // A copy would log a second "Leaving" from its own destructor.
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

private:
    const char* m_function;
    long m_jobId;
    bool m_on;
};

// With an empty text the UNIX group operation treats the volumes as plain
// devices: no volume-group or partition work.
template <class Operation>
CRoError withEmptyGroupText(const char* a_function, long a_jobId, SMMetaDataInfo& a_group, Operation a_operation)
{
    Trace trace(a_function, a_jobId);
    // Has to come before the operation: the lambda holds the same group by reference, so the base
    // class sees the empty text.
    a_group.setMetaData("");
    CRoError result = a_operation();
    if (result.IsError())
        result.Push(FXCodeLocation(kSource, a_function, __LINE__));
    return result;
}

} // namespace

KXSnapOSUtilFSDirectUNIX::KXSnapOSUtilFSDirectUNIX() = default;

KXSnapOSUtilFSDirectUNIX::~KXSnapOSUtilFSDirectUNIX() = default;

CRoError KXSnapOSUtilFSDirectUNIX::mountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                                std::vector<SMSnapInfo>& a_snaps,
                                                std::vector<SMMetaDataInfo>& a_metaData)
{
    return withEmptyGroupText("KXSnapOSUtilFSDirectUNIX::mountVolumes", m_jobId, a_group, [&] {
        return KXSnapOSUtilUNIX::mountVolumes(a_group, a_volumes, a_snaps, a_metaData);
    });
}

CRoError KXSnapOSUtilFSDirectUNIX::unmountVolumes(SMMetaDataInfo& a_group, std::vector<SMVolumeInfo>& a_volumes,
                                                  std::vector<SMSnapInfo>& a_snaps,
                                                  std::vector<SMMetaDataInfo>& a_metaData)
{
    return withEmptyGroupText("KXSnapOSUtilFSDirectUNIX::unmountVolumes", m_jobId, a_group, [&] {
        return KXSnapOSUtilUNIX::unmountVolumes(a_group, a_volumes, a_snaps, a_metaData);
    });
}
