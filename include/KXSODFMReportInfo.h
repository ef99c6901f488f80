/*
 * Gives a plug-in the means to answer a dataset report: it reads the query's ids and server
 * details, obtains objects to fill, and adds them to the request. The calls form a cycle of
 * obtaining memory, filling it, adding the dataset and then freeing the memory. The single data
 * member is a borrowed pointer to the request.
 */
#pragma once

#include "DFMReportInfo.h"
#include "KxSnapExport.h"

class SMDFMReportInfo;

// The plug-in's view of a dataset report request, built by the engine for
// one plug-in call over a request it does not own.
class KXSNAP_API KXSODFMReportInfo final : public KXSO::DFMReportInfo {
public:
    // The non-const reference rejects temporaries, which would be gone before the first call.
    explicit KXSODFMReportInfo(SMDFMReportInfo& a_request) : m_pRequest(&a_request) {}
    ~KXSODFMReportInfo() = default;
    KXSODFMReportInfo(const KXSODFMReportInfo&) = delete;
    KXSODFMReportInfo& operator=(const KXSODFMReportInfo&) = delete;

    int getStoragePolicyId(int& a_nId) override;
    int getDFMServerName(char* a_pszName) override;
    int getStorageServiceIdList(std::vector<std::string>& a_ids) override;
    int getDataSetIdList(std::vector<std::string>& a_ids) override;
    int getDFMDataSetMemory(KXSO::DataSetDetailsInfo*& a_pDetails) override;
    // The array pointer is taken by reference, so the call can set the caller's variable; a_nCount
    // is the number to pass again when freeing.
    int getDFMDataSetNodeMemory(KXSO::DataSetNodeInfo**& a_ppNodes, int a_nCount) override;
    int getDFMDataSetNodeMemberMemory(KXSO::DataSetMember**& a_ppMembers, int a_nCount) override;
    int addDFMDataSet(KXSO::DataSetDetailsInfo* a_pDetails, KXSO::DataSetNodeInfo** a_ppNodes, int a_nCount) override;
    // The array pointer comes by value here, so the caller's own variable keeps its old address
    // after the call and must not be used again.
    int freeDFMDataSetMemberMemory(KXSO::DataSetMember** a_ppMembers, int a_nCount) override;
    int freeDFMDataSetMemory(KXSO::DataSetDetailsInfo*& a_pDetails, KXSO::DataSetNodeInfo**& a_ppNodes,
                             int a_nCount) override;
    int addDataSetDetailsInfo(KXSO::DataSetDetailsInfo& a_details) override;
    int getDFMServerCredentialsFromName(const char* a_pszName, char* a_pszLogin, int a_nLoginLen,
                                        char* a_pszPassword, int a_nPasswordLen, char* a_pszArrayId,
                                        int a_nArrayIdLen) override;

private:
    SMDFMReportInfo* m_pRequest;
};
