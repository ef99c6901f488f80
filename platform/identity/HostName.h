#pragma once

#include <string>

#include "KxSnapExport.h"

// This host's name as gethostname gives it; empty when it has none.
KXSNAP_API std::string localHostName();

// Tests: answer a fixed name (empty included) while the guard lives.
class KXSNAP_API ScopedHostName {
public:
    explicit ScopedHostName(std::string a_name);
    ~ScopedHostName();
    ScopedHostName(const ScopedHostName&) = delete;
    ScopedHostName& operator=(const ScopedHostName&) = delete;

private:
    bool m_hadPrevious;
    std::string m_previous;
};
