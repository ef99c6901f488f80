/*
 * Identifies one relation node of a prune request by three integer ids and three external texts,
 * and inherits the flags, status and error that are recorded on it. Identity is set once by the
 * constructor, while the inherited state starts at zero or empty and stays writable.
 */
#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMPruneOpState.h"

// One storage-service relation node of a prune request; its ids are fixed
// when it is made.
class KXSNAP_API SMRelationOpInfo : public SMPruneOpState {
public:
    // Three ints and then three strings stand side by side, so the compiler accepts swapped
    // arguments; keep the order relation, node, control host.
    SMRelationOpInfo(int a_smRelationId, int a_smRelationNodeId, int a_controlHostId, std::string a_extRelationId,
                     std::string a_extRelationName, std::string a_extRelationNodeId)
        : m_smRelationId(a_smRelationId),
          m_smRelationNodeId(a_smRelationNodeId),
          m_controlHostId(a_controlHostId),
          m_extRelationId(std::move(a_extRelationId)),
          m_extRelationName(std::move(a_extRelationName)),
          m_extRelationNodeId(std::move(a_extRelationNodeId))
    {
    }

    int getSMRelationId() const { return m_smRelationId; }
    int getSMRelationNodeId() const { return m_smRelationNodeId; }
    int getControlHostId() const { return m_controlHostId; }
    std::string getExtRelationId() const { return m_extRelationId; }
    std::string getExtRelationName() const { return m_extRelationName; }
    std::string getExtRelationNodeId() const { return m_extRelationNodeId; }

private:
    // Being const, these fields rule out assigning one element to another; a changed id needs a
    // new object.
    const int m_smRelationId;
    const int m_smRelationNodeId;
    const int m_controlHostId;
    const std::string m_extRelationId;
    const std::string m_extRelationName;
    const std::string m_extRelationNodeId;
};
