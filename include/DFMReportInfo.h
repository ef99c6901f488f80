#pragma once

// What a vendor snapshot engine plug-in sees of a dataset report request:
// the request's values, empty dataset, node and member objects to fill, and
// the add and free operations for them. Every add copies. Results: 0
// success, 1 failure. Plug-ins call through the virtual table: never reorder.

#include <string>
#include <vector>

#include "KxSnapExport.h"

namespace KXSO {

class DataSetDetailsInfo;
class DataSetNodeInfo;
class DataSetMember;

class KXSNAP_API DFMReportInfo {
public:
    // The buffer getDFMServerName fills must hold this many bytes; a name
    // that would not fit in it (with its zero) is refused with 1.
    static constexpr int kDFMServerNameSize = 256;

    virtual int getStoragePolicyId(int& a_nId) = 0;
    virtual int getDFMServerName(char* a_pszName) = 0;
    virtual int getStorageServiceIdList(std::vector<std::string>& a_ids) = 0;
    virtual int getDataSetIdList(std::vector<std::string>& a_ids) = 0;
    virtual int getDFMDataSetMemory(DataSetDetailsInfo*& a_pDetails) = 0;
    virtual int getDFMDataSetNodeMemory(DataSetNodeInfo**& a_ppNodes, int a_nCount) = 0;
    virtual int getDFMDataSetNodeMemberMemory(DataSetMember**& a_ppMembers, int a_nCount) = 0;
    virtual int addDFMDataSet(DataSetDetailsInfo* a_pDetails, DataSetNodeInfo** a_ppNodes, int a_nCount) = 0;
    virtual int freeDFMDataSetMemberMemory(DataSetMember** a_ppMembers, int a_nCount) = 0;
    virtual int freeDFMDataSetMemory(DataSetDetailsInfo*& a_pDetails, DataSetNodeInfo**& a_ppNodes,
                                     int a_nCount) = 0;
    virtual int addDataSetDetailsInfo(DataSetDetailsInfo& a_details) = 0;
    // Login, stored (encrypted) password and array id of the server's
    // control host, each into its buffer with its length; 1 when one does
    // not fit (nothing is copied then).
    virtual int getDFMServerCredentialsFromName(const char* a_pszName, char* a_pszLogin, int a_nLoginLen,
                                                char* a_pszPassword, int a_nPasswordLen, char* a_pszArrayId,
                                                int a_nArrayIdLen) = 0;

protected:
    ~DFMReportInfo() = default;
};

} // namespace KXSO
