/*
 * Pairs the fixed identity of one dataset member with the flags, status and error inherited from
 * SMPruneOpState. The ids go in through the constructor and have no setters, so only the inherited
 * part can be written afterwards.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMPruneOpState.h"

// One dataset member of a prune request; its ids are fixed when it is made.
class KXSNAP_API SMDataSetMemberOpInfo : public SMPruneOpState {
public:
    SMDataSetMemberOpInfo(int a_dataSetId, int a_dataSetMemberId, std::string a_extDataSetMemberId,
                          std::string a_extDataSetMemberName)
        : m_dataSetId(a_dataSetId),
          m_dataSetMemberId(a_dataSetMemberId),
          m_extDataSetMemberId(std::move(a_extDataSetMemberId)),
          m_extDataSetMemberName(std::move(a_extDataSetMemberName))
    {
    }

    int getDataSetId() const { return m_dataSetId; }
    int getDataSetMemberId() const { return m_dataSetMemberId; }
    std::string getExtDataSetMemberId() const { return m_extDataSetMemberId; }
    std::string getExtDataSetMemberName() const { return m_extDataSetMemberName; }

private:
    // The const fields allow copy construction but delete assignment, so container operations that
    // assign elements, such as erasing from a vector, do not compile for this type.
    const int m_dataSetId;
    const int m_dataSetMemberId;
    const std::string m_extDataSetMemberId;
    const std::string m_extDataSetMemberName;
};
