#pragma once

#include "KXSOPruneObject.h"
#include "KxSnapExport.h"
#include "StorageServicePruneInfo.h"

// The plug-in's view of one storage-service relation node of a prune
// request: the first relation holding the node id it was made for.
class KXSNAP_API KXSOStorageServicePruneInfo final
    : public KXSOPruneObject<KXSO::StorageServicePruneInfo, SMRelationOpInfo> {
public:
    KXSOStorageServicePruneInfo(SMDataSetAndMemberPruneInfo& a_request, int a_nRelationNodeId, EvEvent a_event);

    int getSMRelationId() override;
    int getExtRelationId(char* a_pszValue, unsigned int& a_nLen) override;
    int getExtRelationName(char* a_pszValue, unsigned int& a_nLen) override;
    int getExtRelationNodeId(char* a_pszValue, unsigned int& a_nLen) override;
    int getOCUMInfo(char* a_pszValue, unsigned int& a_nLen) override;
    bool isNodeDeleteOperation() override;
    virtual int getSMRelationNodeId();
};
