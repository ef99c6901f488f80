/*
 * Groups the members of one dataset node with the node's policy, pool and unit texts. It is the
 * middle level of the report: members are copied in here, and the node is then copied into
 * SMDataSetDetailsInfo with all of them. Members added to the original node afterwards are missing
 * from that copy.
 */
#pragma once

#include <string>
#include <vector>

#include "KxSnapExport.h"
#include "SMDataSetMember.h"

// One node of a reported dataset, with its members held by value.
class KXSNAP_API SMDataSetNodeInfo {
public:
    // Gives the two reserve ints their first values, as they have no initializers; a new node has
    // no members and empty texts.
    SMDataSetNodeInfo() { init(); }

    // Starting values of the numeric fields.
    void init()
    {
        // Only the numbers are reset, so the member list survives a repeated init().
        m_reserveField1 = 0;
        m_reserveField2 = 0;
    }

    std::string getRelation() const { return m_relation; }
    void setRelation(std::string a_value) { m_relation = std::move(a_value); }
    std::string getProvisioningPolicyName() const { return m_provisioningPolicyName; }
    void setProvisioningPolicyName(std::string a_value) { m_provisioningPolicyName = std::move(a_value); }
    std::string getReourcePoolName() const { return m_reourcePoolName; }
    void setReourcePoolName(std::string a_value) { m_reourcePoolName = std::move(a_value); }
    std::string getvFilerUnitId() const { return m_vFilerUnitId; }
    void setvFilerUnitId(std::string a_value) { m_vFilerUnitId = std::move(a_value); }
    std::string getvFilerUnitName() const { return m_vFilerUnitName; }
    void setvFilerUnitName(std::string a_value) { m_vFilerUnitName = std::move(a_value); }
    std::string getStorageServiceNodeId() const { return m_storageServiceNodeId; }
    void setStorageServiceNodeId(std::string a_value) { m_storageServiceNodeId = std::move(a_value); }
    int getReserveField1() const { return m_reserveField1; }
    void setReserveField1(int a_value) { m_reserveField1 = a_value; }
    int getReserveField2() const { return m_reserveField2; }
    void setReserveField2(int a_value) { m_reserveField2 = a_value; }
    std::string getReserveFieldStr() const { return m_reserveFieldStr; }
    void setReserveFieldStr(std::string a_value) { m_reserveFieldStr = std::move(a_value); }

    // Appends a copy; a_member is not changed.
    void addDataSetMember(const SMDataSetMember& a_member) { m_members.push_back(a_member); }
    // Read-only view in the order of adding. A later addDataSetMember may reallocate the vector
    // and leave iterators into it dangling.
    const std::vector<SMDataSetMember>& getDataSetMemberList() const { return m_members; }
    // Duplicates count, since adding compares nothing: the same member added twice gives 2.
    int numOfDataSetMembers() const { return static_cast<int>(m_members.size()); }

private:
    std::string m_relation;
    std::string m_provisioningPolicyName;
    std::string m_reourcePoolName;
    std::string m_vFilerUnitId;
    std::string m_vFilerUnitName;
    std::string m_storageServiceNodeId;
    int m_reserveField1;
    int m_reserveField2;
    std::string m_reserveFieldStr;
    std::vector<SMDataSetMember> m_members;
};
