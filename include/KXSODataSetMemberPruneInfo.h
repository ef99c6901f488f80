#pragma once

#include "DataSetMemberPruneInfo.h"
#include "KXSOPruneObject.h"
#include "KxSnapExport.h"

// The plug-in's view of one dataset member of a prune request: the first
// member holding the member id it was made for.
class KXSNAP_API KXSODataSetMemberPruneInfo final
    : public KXSOPruneObject<KXSO::DataSetMemberPruneInfo, SMDataSetMemberOpInfo> {
public:
    KXSODataSetMemberPruneInfo(SMDataSetAndMemberPruneInfo& a_request, int a_nDataSetMemberId, EvEvent a_event);

    int getDataSetId() override;
    int getDataSetMemberId() override;
    int getExtDataMemberSetId(char* a_pszValue, int& a_nLen) override;
    int getExtDataSetMemberName(char* a_pszValue, int& a_nLen) override;
    int getExtDataSetId(char* a_pszValue, int& a_nLen) override;
    int getExtDataSetName(char* a_pszValue, int& a_nLen) override;
    int getExtRelationId(char* a_pszValue, int& a_nLen) override;
    int getExtRelationName(char* a_pszValue, int& a_nLen) override;
    int getOCUMInfo(char* a_pszValue, unsigned int& a_nLen) override;

private:
    using RelationText = std::string (SMRelationOpInfo::*)() const;
    // A text of the last relation with the relation id of the member's dataset.
    int relationText(const char* a_pszFunction, RelationText a_text, char* a_pszValue, int& a_nLen);
    // The member's dataset, or null after logging "DataSet not found".
    SMDataSetOpInfo* dataSet(const char* a_pszFunction);
};
