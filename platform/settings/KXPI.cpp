/*
 * Resolves the product's folders, the instance name and the platform type from settings that are
 * read again on each call. The folder defaults form a chain: the base home sits under the
 * installation, the home falls back to the base home, and the production mount root falls back to
 * the home. The folder getters return pointers into strings kept by the object, so callers copy a
 * result they want to keep.
 */
#include <string>

#include "CRoDirectory.h"
#include "EvDebug.h"
#include "KXPI_Base.h"
#include "KXPI_EventManager.h"
#include "KXPI_Focus.h"
#include "KXPI_PlatformBase.h"
#include "KXPI_Production.h"

namespace {

// A setting that is present but empty counts as missing, so the default applies to both.
std::string setting(KXPlatformInfo& a_info, const char* a_name, const std::string& a_default)
{
    std::string value;
    if (!a_info.getString(kPlatformSection, a_name, value) || value.empty())
        return a_default;
    return value;
}

} // namespace

KXPI_EventManager::KXPI_EventManager() = default;
KXPI_EventManager::~KXPI_EventManager() = default;

int KXPI_EventManager::setFocus(const char* a_focus) { return m_platformInfo.setFocus(a_focus); }

KXPI_PlatformBase::KXPI_PlatformBase() = default;
KXPI_PlatformBase::~KXPI_PlatformBase() = default;

const char* KXPI_PlatformBase::getMerovanDirectory()
{
    m_installDirectory = setting(m_platformInfo, "dInstallDirectory", "/opt/kxsnap");
    return m_installDirectory.c_str();
}

const char* KXPI_PlatformBase::getBaseHomeDirectory()
{
    // This call also rewrites m_installDirectory, so a pointer taken earlier from
    // getMerovanDirectory() may no longer hold. With no settings at all the result is
    // "/opt/kxsnap/Base".
    std::string install = getMerovanDirectory();
    m_baseHomeDirectory = setting(m_platformInfo, "dBaseHomeDirectory", install + "/Base");
    return m_baseHomeDirectory.c_str();
}

const char* KXPI_PlatformBase::getHomeDirectory()
{
    std::string base = getBaseHomeDirectory();
    m_homeDirectory = setting(m_platformInfo, "dHomeDirectory", base);
    return m_homeDirectory.c_str();
}

const char* KXPI_PlatformBase::getMerovanTempDirectory()
{
    m_tempDirectory = setting(m_platformInfo, "dTempDirectory", "/tmp");
    return m_tempDirectory.c_str();
}

KXPI_Base::KXPI_Base() = default;
KXPI_Base::~KXPI_Base() = default;

unsigned long KXPI_Base::getPlatformType()
{
    // Going through unsigned int keeps a negative type within 32 bits: -1 becomes 4294967295
    // instead of being sign-extended to the width of unsigned long.
    return static_cast<unsigned int>(m_platformInfo.getKXPlatformType());
}

KXPI_Production::KXPI_Production() = default;
KXPI_Production::~KXPI_Production() = default;

std::string KXPI_Production::RegisterProductionDataMount(const std::string& a_name, const std::string& a_library,
                                                         const std::string& a_cleanupEntry)
{
    std::string home = getHomeDirectory();
    std::string root = setting(m_platformInfo, "dProductionMountDirectory", home);
    std::string path = root + "/" + a_name;
    // The name must be a single path component. These tests run before Create, so a name such as
    // "a/b" or ".." returns an empty string without touching the disk.
    if (a_name.empty() || a_name.find('/') != std::string::npos || a_name == "." || a_name == ".." ||
        CRoDirectory::Create(path.c_str()).IsError()) {
        KxLogWrite(-1, "KXPI_Production::RegisterProductionDataMount", __LINE__, 0,
                   "Cannot create production data mount folder [%s]", path.c_str());
        return std::string();
    }
    KxLogWrite(4, "KXPI_Production::RegisterProductionDataMount", __LINE__, 0,
               "Production data mount [%s] at [%s] cleaned up by [%s] of [%s]", a_name.c_str(), path.c_str(),
               a_cleanupEntry.c_str(), a_library.c_str());
    return path;
}

const char* KXPI_Focus::getFocus()
{
    // One string per thread keeps the returned pointer valid after the call, until the same thread
    // calls again.
    thread_local std::string focus;
    KXPlatformInfo info;
    focus = setting(info, "sInstanceName", "Instance001");
    return focus.c_str();
}
