#pragma once

#include "KxSnapExport.h"

class SMVolSnapInfo;

// True when a volume of the job is to be handled by the Oracle ASM utility.
class KXSNAP_API IsOsUtilAsm {
public:
    bool operator()(const SMVolSnapInfo& a_job) const;
};
