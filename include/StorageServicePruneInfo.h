#pragma once

// What a vendor snapshot engine plug-in sees of one storage-service relation
// node of a prune request; the getters follow KXSO::DataSetPruneInfo's
// rules with unsigned capacities. Plug-ins call through the virtual table:
// never reorder.

#include "DataSetPruneInfo.h"
#include "KxSnapExport.h"

namespace KXSO {

class KXSNAP_API StorageServicePruneInfo {
public:
    virtual ~StorageServicePruneInfo() {}

    virtual int getSMRelationId() = 0;
    virtual int getExtRelationId(char* a_pszValue, unsigned int& a_nLen) = 0;
    virtual int getExtRelationName(char* a_pszValue, unsigned int& a_nLen) = 0;
    virtual int getExtRelationNodeId(char* a_pszValue, unsigned int& a_nLen) = 0;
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
    // Always true: this object stands for one relation node.
    virtual bool isNodeDeleteOperation() = 0;
};

} // namespace KXSO
