#pragma once

#include "DataSetPruneInfo.h"
#include "KXSOPruneObject.h"
#include "KxSnapExport.h"

// The plug-in's view of one dataset of a prune request: the first dataset
// holding the dataset id it was made for.
class KXSNAP_API KXSODataSetPruneInfo final : public KXSOPruneObject<KXSO::DataSetPruneInfo, SMDataSetOpInfo> {
public:
    KXSODataSetPruneInfo(SMDataSetAndMemberPruneInfo& a_request, int a_nDataSetId, EvEvent a_event);

    int getDataSetId() override;
    int getExtDataSetId(char* a_pszValue, int& a_nLen) override;
    int getExtDataSetName(char* a_pszValue, int& a_nLen) override;
    int getExtRelationId(char* a_pszValue, int& a_nLen) override;
    int getExtRelationName(char* a_pszValue, int& a_nLen) override;
    int getOCUMInfo(char* a_pszValue, unsigned int& a_nLen) override;

private:
    using RelationText = std::string (SMRelationOpInfo::*)() const;
    // A text of the first relation with the dataset's relation id.
    int relationText(const char* a_pszFunction, RelationText a_text, char* a_pszValue, int& a_nLen);
};
