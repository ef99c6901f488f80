#pragma once

#include <unordered_map>
#include <vector>

#include "KxSnapExport.h"
#include "SMControlHostInfo.h"
#include "SMDataSetMemberOpInfo.h"
#include "SMDataSetOpInfo.h"
#include "SMRelationOpInfo.h"

// A dataset prune request: the operation type (1 datasets, 2 dataset
// members, 3 storage-service relation nodes) chooses the list to prune; the
// control hosts are the management servers the datasets and relations name.
//
// Elements are only appended, and their ids never change, so the request
// keeps indexes of them by id: the ...Position look-ups answer in constant
// time with the position of the first (or last) element holding an id, or
// -1. Positions stay valid as the lists grow.
class KXSNAP_API SMDataSetAndMemberPruneInfo {
public:
    long long getJobId() const { return m_jobId; }
    void setJobId(long long a_value) { m_jobId = a_value; }
    // Bit 0: pruning of secondary members is enabled.
    unsigned long long getFlags() const { return m_flags; }
    void setFlags(unsigned long long a_value) { m_flags = a_value; }
    int getOpType() const { return m_opType; }
    void setOpType(int a_value) { m_opType = a_value; }
    int getOpStatus() const { return m_opStatus; }
    void setOpStatus(int a_value) { m_opStatus = a_value; }

    void addControlHost(const SMControlHostInfo& a_host);
    void addDataSet(const SMDataSetOpInfo& a_dataSet);
    void addDataSetMember(const SMDataSetMemberOpInfo& a_member);
    void addStorageService(const SMRelationOpInfo& a_relation);

    // Control hosts are read only: their ids are indexed.
    std::vector<SMControlHostInfo>::const_iterator ControlHostListBegin() const { return m_controlHosts.begin(); }
    std::vector<SMControlHostInfo>::const_iterator ControlHostListEnd() const { return m_controlHosts.end(); }
    std::vector<SMDataSetOpInfo>::iterator DataSetListBegin() { return m_dataSets.begin(); }
    std::vector<SMDataSetOpInfo>::iterator DataSetListEnd() { return m_dataSets.end(); }
    std::vector<SMDataSetMemberOpInfo>::iterator DataSetMemberListBegin() { return m_members.begin(); }
    std::vector<SMDataSetMemberOpInfo>::iterator DataSetMemberListEnd() { return m_members.end(); }
    std::vector<SMRelationOpInfo>::iterator StorageServiceListBegin() { return m_relations.begin(); }
    std::vector<SMRelationOpInfo>::iterator StorageServiceListEnd() { return m_relations.end(); }

    int numOfControlHosts() const { return static_cast<int>(m_controlHosts.size()); }
    int numOfDataSets() const { return static_cast<int>(m_dataSets.size()); }
    int numOfDataSetMembers() const { return static_cast<int>(m_members.size()); }
    int numOfStorageServices() const { return static_cast<int>(m_relations.size()); }

    const SMControlHostInfo& ControlHostAt(long a_position) const { return m_controlHosts.at(a_position); }
    SMDataSetOpInfo& DataSetAt(long a_position) { return m_dataSets.at(a_position); }
    SMDataSetMemberOpInfo& DataSetMemberAt(long a_position) { return m_members.at(a_position); }
    SMRelationOpInfo& StorageServiceAt(long a_position) { return m_relations.at(a_position); }

    long controlHostPosition(int a_controlHostId) const { return find(m_controlHostById, a_controlHostId); }
    long dataSetPosition(int a_dataSetId) const { return find(m_dataSetById, a_dataSetId); }
    long dataSetMemberPosition(int a_dataSetMemberId) const { return find(m_memberById, a_dataSetMemberId); }
    long firstRelationPosition(int a_smRelationId) const { return find(m_firstRelationById, a_smRelationId); }
    long lastRelationPosition(int a_smRelationId) const { return find(m_lastRelationById, a_smRelationId); }
    long relationNodePosition(int a_smRelationNodeId) const { return find(m_relationByNodeId, a_smRelationNodeId); }

private:
    using Index = std::unordered_map<int, long>;
    static long find(const Index& a_index, int a_id)
    {
        auto it = a_index.find(a_id);
        return it == a_index.end() ? -1 : it->second;
    }

    long long m_jobId = 0;
    unsigned long long m_flags = 0;
    int m_opType = 0;
    int m_opStatus = 0;
    std::vector<SMControlHostInfo> m_controlHosts;
    std::vector<SMDataSetOpInfo> m_dataSets;
    std::vector<SMDataSetMemberOpInfo> m_members;
    std::vector<SMRelationOpInfo> m_relations;
    Index m_controlHostById;
    Index m_dataSetById;
    Index m_memberById;
    Index m_firstRelationById;
    Index m_lastRelationById;
    Index m_relationByNodeId;
};
