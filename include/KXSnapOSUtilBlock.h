#pragma once

#include "KXSnapOSUtilUNIX.h"
#include "KxSnapExport.h"

// The OS utility of block-level snapshots.
class KXSNAP_API KXSnapOSUtilBlock : public KXSnapOSUtilUNIX {
public:
    KXSnapOSUtilBlock();
    ~KXSnapOSUtilBlock() override;
};
