#include "KXSnapOSUtilASM.h"

#include "osutil/KXSnapOSUtilShell.h"

KXSnapOSUtilASM::KXSnapOSUtilASM() = default;

KXSnapOSUtilASM::~KXSnapOSUtilASM() = default;

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilASM)
