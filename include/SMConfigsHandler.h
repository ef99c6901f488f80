#pragma once

#include <map>
#include <optional>
#include <string>

#include "KxConfigXMLHandler.h"
#include "KxSnapExport.h"
#include "SMConfigs.h"

// Reads the rows of one SMConfigs XML file, keyed by the row's key field.
class KXSNAP_API SMConfigsHandler : public KxConfigXMLHandler {
public:
    SMConfigsHandler() = default;
    ~SMConfigsHandler() override;

    // Replaces a_map with the rows read.
    void GetSMConfigsMap(std::map<int, SMConfigs>& a_map) const;
    // The same, handing the rows over: the handler keeps none.
    void TakeSMConfigsMap(std::map<int, SMConfigs>& a_map);

private:
    void startRow() override;
    bool setField(const std::string& a_element, const std::string& a_text) override;
    void endRow() override;

    std::map<int, SMConfigs> m_rowMap;
    std::optional<SMConfigs> m_currentRow;
};
