#pragma once

// What a vendor snapshot engine plug-in sees of one dataset of a prune
// request. Plug-ins call through the virtual table: never reorder.
//
// Text getters take a buffer (which may be null) and its capacity: 0 copied;
// 1 a related element is missing or the password cannot be decrypted (a log
// line says which); 2 no buffer or too small, the needed size (text length
// plus one) written back. The direct getters zero a buffer with a positive
// capacity first; getOCUMInfo leaves the buffer alone until it copies.

#include "KxSnapExport.h"
#include "SnapInfo.h"

namespace KXSO {

// An element's operation status; the values are shared with the plug-ins
// and passed through.
enum OpStatus : int {
};

class KXSNAP_API DataSetPruneInfo {
public:
    virtual ~DataSetPruneInfo() {}

    virtual int getDataSetId() = 0;
    virtual int getExtDataSetId(char* a_pszValue, int& a_nLen) = 0;
    virtual int getExtDataSetName(char* a_pszValue, int& a_nLen) = 0;
    virtual int getExtRelationId(char* a_pszValue, int& a_nLen) = 0;
    virtual int getExtRelationName(char* a_pszValue, int& a_nLen) = 0;
    // The management server's descriptor, its password decrypted.
    virtual int getOCUMInfo(char* a_pszValue, unsigned int& a_nLen) = 0;
    virtual unsigned long getFlags() = 0;
    virtual long getJobId() = 0;
    virtual int setFlags(unsigned long a_nFlags) = 0;
    virtual int setStatus(OpStatus a_eStatus) = 0;
    virtual void setError(int a_nCode, const char* a_pszError) = 0;
    virtual void logMessage(LogLevel a_eLevel, const char* a_pszMessage) = 0;
    virtual void logMessage(int a_nLevel, const char* a_pszFunction, const char* a_pszFormat, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    virtual bool isSecondaryMemberPruneEnabled() = 0;
};

} // namespace KXSO
