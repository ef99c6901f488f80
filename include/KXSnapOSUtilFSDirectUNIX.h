#pragma once

#include "KXSnapOSUtilUNIX.h"
#include "KxSnapExport.h"

// The OS utility of direct file-system snapshots.
class KXSNAP_API KXSnapOSUtilFSDirectUNIX : public KXSnapOSUtilUNIX {
public:
    KXSnapOSUtilFSDirectUNIX();
    ~KXSnapOSUtilFSDirectUNIX() override;
};
