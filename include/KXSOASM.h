#pragma once

#include "KxSnapExport.h"

class SMVolSnapInfo;

// Oracle ASM support: static members only.
class KXSNAP_API KXSOASM {
public:
    // A disk-level copy of an ASM job record for the block engine.
    static bool CloneASMVolSnapForBlockEngine(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
    // The disk-level record of the disk groups under an ASM job record.
    static bool GetDiskVolSnapForASMVolSnap(const SMVolSnapInfo& a_source, SMVolSnapInfo& a_target);
};
