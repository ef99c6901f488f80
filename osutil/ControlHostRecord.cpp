#include "osutil/ControlHostRecord.h"

#include "EvDebug.h"
#include "SMControlHostInfo.h"

// The array record text and the stored-password decoder this needs come with
// the snapshot information object's array support; until then no record is
// handed out.
bool controlHostRecordText(const SMControlHostInfo& a_host, bool, SMSecretText&)
{
    EvDebug().DebugLvl("KXOSUtil::controlHostRecordText", -1,
                       "The array record of control host [%s] cannot be written in this build.",
                       a_host.getSMHostName().c_str());
    return false;
}
