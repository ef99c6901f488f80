#pragma once

#include <string>

#include "KxSnapExport.h"

// One media host that controls an array.
class KXSNAP_API SMArrayControllerInfo {
public:
    std::string getClientName() const { return m_clientName; }
    void setClientName(std::string a_value) { m_clientName = std::move(a_value); }

private:
    std::string m_clientName;
};
