#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "MemoryConfigStore.h"
#include "SMVolSnapInfo.h"
#include "TempDir.h"

// Key files of the password cipher and of the key wrap, installed as
// settings for the life of the object.
class ArrayKeys {
public:
    ArrayKeys()
    {
        write("cipher-key", "cipher key material\n");
        write("wrap-key", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\n");
        m_store.set("Platform", "sPasswordKeyFile", m_dir.file("cipher-key"));
        m_store.set("Platform", "sPasswordWrapKeyFile", m_dir.file("wrap-key"));
    }
    MemoryConfigStore& store() { return m_store; }

private:
    void write(const std::string& a_name, const std::string& a_text)
    {
        { std::ofstream(m_dir.file(a_name)) << a_text; }
        ::chmod(m_dir.file(a_name).c_str(), 0600);
    }

    TempDir m_dir;
    MemoryConfigStore m_store;
};

namespace SnapJob {

// The control host of the record-text example: NetApp array "array01",
// number 7, flags 8, management address 192.0.2.10.
inline SMControlHostInfo netAppHost(int a_nId = 7, const std::string& a_arrayId = "array01")
{
    SMControlHostInfo h;
    h.setControlHostId(a_nId);
    h.setSMHostPortNumber(443);
    h.setSMHostFlags(8);
    h.setSnapVendorName("NetApp");
    h.setSMArrayId(a_arrayId);
    h.setSMHostIP("192.0.2.10");
    h.setSMHostName("filer1");
    h.setSMHostUserName("admin");
    h.setSnapShotEngineName("naseng");
    return h;
}

} // namespace SnapJob
