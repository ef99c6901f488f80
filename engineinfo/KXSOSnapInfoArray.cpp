#include "KXSOSnapInfo.h"
#include "engineinfo/CallerBuffer.h"

// Array binding, array configuration values, credentials and password
// protection are not available on this object yet: each operation logs that
// and fails, so a plug-in sees a refusal rather than an empty success.

namespace {

constexpr const char* kNotAvailable = "Array operations are not available in this build.";

} // namespace

int KXSOSnapInfo::arrayOperationUnavailable(const char* a_pszFunction)
{
    logMessage(-1, a_pszFunction, "%s", kNotAvailable);
    return 1;
}

int KXSOSnapInfo::getArrayInfo(char* a_pszArrayInfo, short& a_nLen)
{
    CallerBuffer::zero(a_pszArrayInfo, a_nLen);
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayInfo");
}

int KXSOSnapInfo::setArrayInfo(const char*) { return arrayOperationUnavailable("KXSOSnapInfo::setArrayInfo"); }

int KXSOSnapInfo::setArrayInfoByCtrlHostName(const char*)
{
    return arrayOperationUnavailable("KXSOSnapInfo::setArrayInfoByCtrlHostName");
}

int KXSOSnapInfo::setArrayInfoByArrayID(const char*)
{
    return arrayOperationUnavailable("KXSOSnapInfo::setArrayInfoByArrayID");
}

int KXSOSnapInfo::getArrayConfigValueInt(const char*, int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueInt");
}

int KXSOSnapInfo::getArrayConfigValueLong(const char*, long&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueLong");
}

int KXSOSnapInfo::getArrayConfigValueStr(const char*, char*, int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueStr");
}

int KXSOSnapInfo::getArrayInfoByArrayNumber(int, char*, unsigned int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayInfoByArrayNumber");
}

int KXSOSnapInfo::getArrayInfoByArrayId(const char*, char*, unsigned int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayInfoByArrayId");
}

void KXSOSnapInfo::setEngineAndControlHostId(short, short)
{
    arrayOperationUnavailable("KXSOSnapInfo::setEngineAndControlHostId");
}

int KXSOSnapInfo::associateArrayAndGetConfigs(const char*, char*, short&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::associateArrayAndGetConfigs");
}

int KXSOSnapInfo::getArrayConfigValueIntForArrayId(const char*, const char*, int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueIntForArrayId");
}

int KXSOSnapInfo::getArrayConfigValueLongForArrayId(const char*, const char*, long&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueLongForArrayId");
}

int KXSOSnapInfo::getArrayConfigValueStrForArrayId(const char*, const char*, char*, int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueStrForArrayId");
}

int KXSOSnapInfo::getArrayConfigListCount(const char*, int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigListCount");
}

int KXSOSnapInfo::getArrayConfigListValueAt(const char*, int, char*, int&)
{
    return arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigListValueAt");
}

bool KXSOSnapInfo::encrypt(std::string, std::string&)
{
    arrayOperationUnavailable("KXSOSnapInfo::encrypt");
    return false;
}

bool KXSOSnapInfo::decrypt(std::string, std::string&)
{
    arrayOperationUnavailable("KXSOSnapInfo::decrypt");
    return false;
}

int KXSOSnapInfo::setVirtualArrayInfo(const char*, const char*, bool)
{
    return arrayOperationUnavailable("KXSOSnapInfo::setVirtualArrayInfo");
}

bool KXSOSnapInfo::setBackendArrayDetails(const char*)
{
    arrayOperationUnavailable("KXSOSnapInfo::setBackendArrayDetails");
    return false;
}

int KXSOSnapInfo::getSnapArrayInfov2(KXSO::SnapArrayInfo*& a_pArrayInfo)
{
    a_pArrayInfo = nullptr;
    return arrayOperationUnavailable("KXSOSnapInfo::getSnapArrayInfov2");
}

void KXSOSnapInfo::releaseSnapArrayInfov2(KXSO::SnapArrayInfo*&)
{
    // Nothing was handed out, so there is nothing to release.
}

bool KXSOSnapInfo::getArrayConfigValueStrv2(const std::string&, std::string& a_strValue)
{
    a_strValue.clear();
    arrayOperationUnavailable("KXSOSnapInfo::getArrayConfigValueStrv2");
    return false;
}

void KXSOSnapInfo::resetArrayDetails() { arrayOperationUnavailable("KXSOSnapInfo::resetArrayDetails"); }

int KXSOSnapInfo::updateArrayConfigValueInt(const char*, const int&, int)
{
    return arrayOperationUnavailable("KXSOSnapInfo::updateArrayConfigValueInt");
}

int KXSOSnapInfo::updateArrayConfigValueLong(const char*, const long&, int)
{
    return arrayOperationUnavailable("KXSOSnapInfo::updateArrayConfigValueLong");
}

int KXSOSnapInfo::updateArrayConfigValueStr(const char*, const std::string&, int)
{
    return arrayOperationUnavailable("KXSOSnapInfo::updateArrayConfigValueStr");
}

int KXSOSnapInfo::updateArrayConfigValueList(const char*, const std::vector<std::string>&, int)
{
    return arrayOperationUnavailable("KXSOSnapInfo::updateArrayConfigValueList");
}

bool KXSOSnapInfo::encryptv2(const std::string&, std::string&, const char*)
{
    arrayOperationUnavailable("KXSOSnapInfo::encryptv2");
    return false;
}

bool KXSOSnapInfo::decryptv2(const std::string&, std::string&, const char*)
{
    arrayOperationUnavailable("KXSOSnapInfo::decryptv2");
    return false;
}
