#include "KXSnapOSUtilNAS.h"

#include "osutil/KXSnapOSUtilShell.h"

KXSnapOSUtilNAS::KXSnapOSUtilNAS() = default;

KXSnapOSUtilNAS::~KXSnapOSUtilNAS() = default;

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilNAS)
