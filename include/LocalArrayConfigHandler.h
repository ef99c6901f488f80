#pragma once

#include <map>
#include <optional>
#include <string>

#include "KxConfigXMLHandler.h"
#include "KxSnapExport.h"
#include "ArrayConfig.h"

// Reads the rows of one ArrayConfig XML file, keyed by the row's key field.
class KXSNAP_API LocalArrayConfigHandler : public KxConfigXMLHandler {
public:
    LocalArrayConfigHandler() = default;
    ~LocalArrayConfigHandler() override;

    // Replaces a_map with the rows read.
    void GetArrayConfigMap(std::map<int, ArrayConfig>& a_map) const;

private:
    void startRow() override;
    bool setField(const std::string& a_element, const std::string& a_text) override;
    void endRow() override;

    std::map<int, ArrayConfig> m_rowMap;
    std::optional<ArrayConfig> m_currentRow;
};
