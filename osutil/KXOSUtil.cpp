/*
 * Gives the array-list call-backs their public forms. Each passes its arguments on to the
 * five-argument getArrayList, whose last flag selects array ids when true and host names when
 * false; the four-argument getArrayList gives the same list as getArrayListByName.
 */
#include "KXOSUtil.h"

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

bool KXSO::KXOSUtil::ConvertCharToBlockDevice(const char*, char*) { return true; }

bool KXSO::KXOSUtil::ConvertBlockToCharDevice(const char*, char*) { return true; }
