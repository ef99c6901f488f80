#pragma once

#include "KxSnapExport.h"
#include "MM_SMControlHostInfo.h"
#include "MM_SMSnapShotEngineInfo.h"
#include "MM_SMVolSnapInfo.h"

// Helpers for the records' transfer forms.
class KXSNAP_API MMMsgSnapWrapper {
public:
    // Frees the texts of a transfer form and sets them to null; the integers
    // are left as they are.
    static void freeXDRStruct(MM_SMControlHostInfo& a_xdr);
    static void freeXDRStruct(MM_SMSnapShotEngineInfo& a_xdr);
    static void freeXDRStruct(MM_SMVolSnapInfo& a_xdr);
};
