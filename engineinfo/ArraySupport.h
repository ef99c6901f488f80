#pragma once

#include <string>

#include "SMVolSnapInfo.h"

// What the array operations of the snapshot information objects share.
namespace ArraySupport {

// Array-configuration metadata: type 45 on reference type 5, reference id
// the control-host id.
constexpr int kArrayConfigMetaType = 45;
constexpr int kRefArray = 5;

// The product code of a missing array or array configuration.
constexpr int kArrayErrorCode = 60418;
constexpr const char* kNoArrayInfo = "Unable to get array information. Please make sure array information has been "
                                     "entered in the DB using array management";
constexpr const char* kNoArrayConfig = "Unable to get array config information. Please make sure array information "
                                       "has been entered in the DB using array management";

// "TRELVO_LOCAL_MODE" set, with any value; read at every call.
bool localMode();

// The media-management client kind of this process: 1 media server, 2
// client, 4 anything else (platform type of the current focus).
int platformKind();

// The first control host of the job with that id, or with that array id.
// Callers hold KXSOSnapInfo::snapCSLock.
SMControlHostInfo* controlHostById(SMVolSnapInfo& a_job, int a_nId);
SMControlHostInfo* controlHostByArrayId(SMVolSnapInfo& a_job, const std::string& a_arrayId);

bool hasArrayConfigs(SMVolSnapInfo& a_job, int a_nControlHostId);

} // namespace ArraySupport

// Keeps what the central server returned for control host a_nControlHostId:
// its configuration text as the job's array-configuration metadata (unless
// the job has it), and its address on every NetApp control host of that id
// whose flags carry 0x8 or 0x20.
void processConfigInfo(SMVolSnapInfo& a_job, SMControlHostInfo& a_fetched, int a_nControlHostId);
