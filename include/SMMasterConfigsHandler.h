#pragma once

#include <map>
#include <optional>
#include <string>

#include "KxConfigXMLHandler.h"
#include "KxSnapExport.h"
#include "SMMasterConfigs.h"

// Reads the rows of one SMMasterConfigs XML file, keyed by the row's key field.
class KXSNAP_API SMMasterConfigsHandler : public KxConfigXMLHandler {
public:
    SMMasterConfigsHandler() = default;
    ~SMMasterConfigsHandler() override;

    // Replaces a_map with the rows read.
    void GetSMMasterConfigsMap(std::map<int, SMMasterConfigs>& a_map) const;
    // The same, handing the rows over: the handler keeps none.
    void TakeSMMasterConfigsMap(std::map<int, SMMasterConfigs>& a_map);

private:
    void startRow() override;
    bool setField(const std::string& a_element, const std::string& a_text) override;
    void endRow() override;

    std::map<int, SMMasterConfigs> m_rowMap;
    std::optional<SMMasterConfigs> m_currentRow;
};
