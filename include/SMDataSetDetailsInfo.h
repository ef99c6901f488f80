/*
 * Holds one dataset of a report as plain values: text and number fields set one by one, and a list
 * of nodes that each carry their own members. Members go into a node first and the finished node
 * into this object, because adding copies the node as it stands at that moment. Strings are read
 * back as copies, the node list as a read-only reference. No setter checks its value or touches
 * another field.
 */
#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"
#include "SMDataSetNodeInfo.h"

// One reported dataset, with its nodes (and their members) held by value; a
// copy is a deep copy.
class KXSNAP_API SMDataSetDetailsInfo {
public:
    // The int members have no initializers of their own, so without this call they would start
    // indeterminate; the strings and the node list start empty by themselves.
    SMDataSetDetailsInfo() { init(); }

    // Starting values of the numeric fields.
    void init()
    {
        // A second init() on a filled object resets just these three numbers. Strings and nodes
        // stay, so it does not empty the object for reuse.
        m_storagePolicyId = 0;
        m_reserveField1 = 0;
        m_reserveField2 = 0;
    }

    int getStoragePolicyId() const { return m_storagePolicyId; }
    void setStoragePolicyId(int a_value) { m_storagePolicyId = a_value; }
    std::string getDataSetId() const { return m_dataSetId; }
    void setDataSetId(std::string a_value) { m_dataSetId = std::move(a_value); }
    std::string getDataSetName() const { return m_dataSetName; }
    void setDataSetName(std::string a_value) { m_dataSetName = std::move(a_value); }
    std::string getDataSetDescription() const { return m_dataSetDescription; }
    void setDataSetDescription(std::string a_value) { m_dataSetDescription = std::move(a_value); }
    std::string getStorageServiceId() const { return m_storageServiceId; }
    void setStorageServiceId(std::string a_value) { m_storageServiceId = std::move(a_value); }
    std::string getStorageServiceName() const { return m_storageServiceName; }
    void setStorageServiceName(std::string a_value) { m_storageServiceName = std::move(a_value); }
    std::string getStorageServiceDescription() const { return m_storageServiceDescription; }
    void setStorageServiceDescription(std::string a_value) { m_storageServiceDescription = std::move(a_value); }
    std::string getProtectionPolicy() const { return m_protectionPolicy; }
    void setProtectionPolicy(std::string a_value) { m_protectionPolicy = std::move(a_value); }
    std::string getDataConformanceStatus() const { return m_dataConformanceStatus; }
    void setDataConformanceStatus(std::string a_value) { m_dataConformanceStatus = std::move(a_value); }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    // Appends a copy, its members with it; a_node is not changed.
    void addDataSetNode(const SMDataSetNodeInfo& a_node) { m_nodes.push_back(a_node); }
    // The reference is good while this object lives, but iterators and references to single nodes
    // can go stale at the next addDataSetNode, since push_back may reallocate the vector.
    const std::vector<SMDataSetNodeInfo>& getDataSetNodeList() const { return m_nodes; }
    int numOfDataSetNodes() const { return static_cast<int>(m_nodes.size()); }

private:
    int m_storagePolicyId;
    std::string m_dataSetId;
    std::string m_dataSetName;
    std::string m_dataSetDescription;
    std::string m_storageServiceId;
    std::string m_storageServiceName;
    std::string m_storageServiceDescription;
    std::string m_protectionPolicy;
    std::string m_dataConformanceStatus;
    int m_reserveField1;
    int m_reserveField2;
    std::string m_reserveFieldStr;
    std::vector<SMDataSetNodeInfo> m_nodes;
};
