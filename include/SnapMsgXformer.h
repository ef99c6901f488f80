#pragma once

#include "KxSnapExport.h"
#include "QLArrayInfo.h"
#include "SMControlHostInfo.h"

// Conversions between the central server's array record and the job
// record's control-host record. Fields the other side does not have are
// left at their defaults (the control-host record has no unique identifier
// or configuration text; the array record no description).
class KXSNAP_API SnapMsgXformer {
public:
    static void arrayQL2SM(const QLArrayInfo& a_from, SMControlHostInfo& a_to);
    static void arraySM2QL(const SMControlHostInfo& a_from, QLArrayInfo& a_to);
};
