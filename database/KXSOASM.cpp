#include "KXSOASM.h"

#include "EvDebug.h"
#include "SMVolSnapInfo.h"

// Without the ASM disk-group support the conversions fail: a caller must not
// go on with a target record that was never filled.
bool KXSOASM::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo&, SMVolSnapInfo&)
{
    KxLogWrite(-1, "static bool KXSOASM::CloneASMVolSnapForBlockEngine(const SMVolSnapInfo&, SMVolSnapInfo&)", __LINE__, 0, "Oracle ASM support is not available on this host");
    return false;
}

bool KXSOASM::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo&, SMVolSnapInfo&)
{
    KxLogWrite(-1, "static bool KXSOASM::GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo&, SMVolSnapInfo&)", __LINE__, 0, "Oracle ASM support is not available on this host");
    return false;
}

void KXSOASM::deleteVolume(SMVolSnapInfo& a_job, int a_volumeId) { a_job.deleteVolume(a_volumeId); }
