#pragma once

#include <string>

#include "KxSnapExport.h"

class SMVolSnapInfo;

// Clean-ups of the application on a test clone, run before the clone's
// volumes are unmounted. Each reads the clean-up options from the record's
// first test-environment application metadata (type 38), never writes to the
// record, and returns true when the unmount may go on.

// The database's agent library (libDunmere.so, libQuasten.so) stops it.
KXSNAP_API bool detachOracleDB(SMVolSnapInfo& a_record);
KXSNAP_API bool detachDb2DB(SMVolSnapInfo& a_record);
// Stops the server when it runs and removes the clone's log folder.
KXSNAP_API bool detachMySql(SMVolSnapInfo& a_record);
KXSNAP_API bool detachPg(SMVolSnapInfo& a_record);
// Stops the instance, puts back the configuration saved before the clone and
// removes the clone's folders; best-effort, always true.
KXSNAP_API bool detachHana(SMVolSnapInfo& a_record);
// Makes a_saved the active file, keeping the active one as a_previous.
KXSNAP_API void renameGlobalIniFile(std::string a_saved, std::string a_active, std::string a_previous, int a_jobId);
// Runs the administrator's clean-up command of a file-system clone; always true.
KXSNAP_API bool cleanupAppForTestEnvFileSystem(SMVolSnapInfo& a_record);
