#include "KXSnapOSUtilFSDirectUNIX.h"

KXSnapOSUtilFSDirectUNIX::KXSnapOSUtilFSDirectUNIX() = default;

KXSnapOSUtilFSDirectUNIX::~KXSnapOSUtilFSDirectUNIX() = default;
