#include "KXSnapOSUtilUNIX.h"

#include "osutil/KXSnapOSUtilShell.h"

namespace {
constexpr int kLvmVolumeGroupMetaData = 2;
}

KXSnapOSUtilUNIX::KXSnapOSUtilUNIX() = default;

KXSnapOSUtilUNIX::~KXSnapOSUtilUNIX() = default;

bool KXSnapOSUtilUNIX::isGroupingMetaDataType(int a_type, SMVolSnapInfo&)
{
    return a_type == kLvmVolumeGroupMetaData;
}

KXSNAP_UNSUPPORTED_HOST_OPERATIONS(KXSnapOSUtilUNIX)
