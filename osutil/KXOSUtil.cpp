#include "KXOSUtil.h"

// The array, control-host and engine call-backs answer "lookup failed" until
// the central-server look-ups behind them are in place.
KXSO::KXOSUtil::~KXOSUtil() = default;

int KXSO::KXOSUtil::getArrayListByID(const char* a_vendorName, char a_separator, short a_length, char* a_buffer)
{
    return getArrayList(a_vendorName, a_separator, a_length, a_buffer, true);
}

int KXSO::KXOSUtil::getArrayListByName(const char* a_vendorName, char a_separator, short a_length, char* a_buffer)
{
    return getArrayList(a_vendorName, a_separator, a_length, a_buffer, false);
}

int KXSO::KXOSUtil::getArrayList(const char* a_vendorName, char a_separator, short a_length, char* a_buffer)
{
    return getArrayList(a_vendorName, a_separator, a_length, a_buffer, false);
}

int KXSO::KXOSUtil::getArrayList(const char*, char, short, char*, bool) { return -1; }

int KXSO::KXOSUtil::getArrayInfo(const char*, char*, short&) { return -1; }

bool KXSO::KXOSUtil::ConvertCharToBlockDevice(const char*, char*) { return true; }

bool KXSO::KXOSUtil::ConvertBlockToCharDevice(const char*, char*) { return true; }

int KXSO::KXOSUtil::getArrayInfoByID(const char*, char*, short&) { return -1; }

int KXSO::KXOSUtil::getControlHostInfoByID(int, char*, short&) { return -1; }

int KXSO::KXOSUtil::getArrayInfoExByHostId(int, int, char*, short&) { return -1; }

int KXSO::KXOSUtil::getArrayConfigValueInt(int, int, const char*, int&) { return -1; }

int KXSO::KXOSUtil::getArrayInfoByAddrType(int, int, int, char*, short&) { return -1; }

int KXSO::KXOSUtil::getArrayConfigValueStr(int, int, const char*, char*, short&) { return -1; }

bool KXSO::KXOSUtil::getActiveArrayControllers(int, std::vector<std::string>&, std::string&, int) { return false; }

int KXSO::KXOSUtil::updateArrayConfigValueInt(int, int, const char*, const int&, int) { return -1; }
