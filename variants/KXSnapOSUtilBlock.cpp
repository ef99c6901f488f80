#include "KXSnapOSUtilBlock.h"

KXSnapOSUtilBlock::KXSnapOSUtilBlock() = default;

KXSnapOSUtilBlock::~KXSnapOSUtilBlock() = default;
