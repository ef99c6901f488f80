#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"
#include "SMDataSetDetailsInfo.h"

// A dataset report request: which datasets of a DFM management server to
// describe, and the datasets a plug-in reported, in the order reported.
class KXSNAP_API SMDFMReportInfo {
public:
    int getJobId() const { return m_jobId; }
    void setJobId(int a_value) { m_jobId = a_value; }
    int getStoragePolicyId() const { return m_storagePolicyId; }
    void setStoragePolicyId(int a_value) { m_storagePolicyId = a_value; }
    std::string getDFMServerName() const { return m_dfmServerName; }
    void setDFMServerName(std::string a_value) { m_dfmServerName = std::move(a_value); }

    // Replace a_ids with the request's list.
    void getStorageServiceIdList(std::vector<std::string>& a_ids) const { a_ids = m_storageServiceIds; }
    void setStorageServiceIdList(std::vector<std::string> a_ids) { m_storageServiceIds = std::move(a_ids); }
    void getDataSetIdList(std::vector<std::string>& a_ids) const { a_ids = m_dataSetIds; }
    void setDataSetIdList(std::vector<std::string> a_ids) { m_dataSetIds = std::move(a_ids); }

    // Appends a copy of a reported dataset.
    void addDataSetDetails(const SMDataSetDetailsInfo& a_details) { m_dataSets.push_back(a_details); }
    const std::vector<SMDataSetDetailsInfo>& getDataSetDetailsList() const { return m_dataSets; }
    int numOfDataSetDetails() const { return static_cast<int>(m_dataSets.size()); }

private:
    int m_jobId = 0;
    int m_storagePolicyId = 0;
    std::string m_dfmServerName;
    std::vector<std::string> m_storageServiceIds;
    std::vector<std::string> m_dataSetIds;
    std::vector<SMDataSetDetailsInfo> m_dataSets;
};
