#pragma once

#include <string>

#include "KxSnapExport.h"
#include "SMPruneOpState.h"

// One dataset of a prune request. Its ids are fixed when it is made, so the
// request's look-ups by id stay right while the element is written.
class KXSNAP_API SMDataSetOpInfo : public SMPruneOpState {
public:
    SMDataSetOpInfo(int a_dataSetId, int a_controlHostId, int a_smRelationId, std::string a_extDataSetId,
                    std::string a_extDataSetName)
        : m_dataSetId(a_dataSetId),
          m_controlHostId(a_controlHostId),
          m_smRelationId(a_smRelationId),
          m_extDataSetId(std::move(a_extDataSetId)),
          m_extDataSetName(std::move(a_extDataSetName))
    {
    }

    int getDataSetId() const { return m_dataSetId; }
    int getControlHostId() const { return m_controlHostId; }
    int getSMRelationId() const { return m_smRelationId; }
    std::string getExtDataSetId() const { return m_extDataSetId; }
    std::string getExtDataSetName() const { return m_extDataSetName; }

private:
    const int m_dataSetId;
    const int m_controlHostId;
    const int m_smRelationId;
    const std::string m_extDataSetId;
    const std::string m_extDataSetName;
};
