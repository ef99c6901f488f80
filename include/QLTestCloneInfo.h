#pragma once

#include <cstdint>
#include <string>

#include "KxSnapExport.h"

// One test clone as the central server records it; the client passes it on
// unchanged.
class KXSNAP_API QLTestCloneInfo {
public:
    int64_t getCloneJobId() const { return m_cloneJobId; }
    void setCloneJobId(int64_t a_value) { m_cloneJobId = a_value; }
    std::string getCloneName() const { return m_cloneName; }
    void setCloneName(std::string a_value) { m_cloneName = std::move(a_value); }

private:
    int64_t m_cloneJobId = 0;
    std::string m_cloneName;
};
