#include "KXSnapOSUtilNutanix.h"

#include "osutil/KXSnapOSUtilShell.h"

KXSnapOSUtilNutanix::~KXSnapOSUtilNutanix() = default;

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilNutanix)
