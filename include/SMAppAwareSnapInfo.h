#pragma once

#include <string>

#include "KxSnapExport.h"

// A request to detach a virtual machine's disk from the mount (proxy) VM.
class KXSNAP_API SMAppAwareSnapInfo {
public:
    std::string getMountVMGuid() const { return m_mountVMGuid; }
    void setMountVMGuid(std::string a_value) { m_mountVMGuid = std::move(a_value); }
    int getParetIndexAFId() const { return m_parentIndexAFId; }
    void setParetIndexAFId(int a_value) { m_parentIndexAFId = a_value; }
    int getFlags() const { return m_flags; }
    void setFlags(int a_value) { m_flags = a_value; }

private:
    std::string m_mountVMGuid;
    int m_parentIndexAFId = 0;
    int m_flags = 0;
};
