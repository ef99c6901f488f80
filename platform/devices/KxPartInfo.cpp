/*
 * Converts a partition record to one line of text and back, and guards its fixed-size name field.
 * serialize and deserialize must keep the same layout, for example "/dev/sda1 :1 2048 409600 0 8
 * 1": name, number, three layout values, major, minor.
 */
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "KxDeviceTree.h"
#include "KxException.h"

KxPartInfo KxPartInfo::deserialize(const char* a_text)
{
    const char* text = a_text ? a_text : "";
    auto refuse = [&]() {
        return KxException("deserialize", std::string("Parse failed ") + text, __FILE__, __LINE__, -1);
    };
    // The name is the first run without white space; it is measured before
    // it is copied, so a name the field cannot hold is refused whole.
    const char* name = text;
    // The cast matters: isspace is undefined for negative char values.
    while (*name && std::isspace(static_cast<unsigned char>(*name)))
        ++name;
    const char* end = name;
    while (*end && !std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    KxPartInfo info;
    const size_t length = static_cast<size_t>(end - name);
    // A name as long as the field is refused too, because the terminator needs a byte.
    if (length == 0 || length >= sizeof(info.dev_name))
        throw refuse();
    unsigned int number = 0, major = 0, minor = 0;
    unsigned long long layout1 = 0, layout2 = 0, layout3 = 0;
    // Parsing starts behind the name, and all six numbers must be there. info is filled
    // afterwards, so no half-read record is returned.
    if (std::sscanf(end, " :%u %llu %llu %llu %u %u", &number, &layout1, &layout2, &layout3, &major, &minor) != 6)
        throw refuse();
    std::memcpy(info.dev_name, name, length);
    info.dev_name[length] = '\0';
    info.part_number = number;
    info.layout1 = layout1;
    info.layout2 = layout2;
    info.layout3 = layout3;
    info.major = major;
    info.minor = minor;
    return info;
}

std::string KxPartInfo::serialize() const
{
    // strnlen stops at the end of the field even if no terminator is in it.
    std::string text(dev_name, strnlen(dev_name, sizeof(dev_name)));
    char numbers[160];
    std::snprintf(numbers, sizeof(numbers), " :%u %llu %llu %llu %u %u", part_number,
                  static_cast<unsigned long long>(layout1), static_cast<unsigned long long>(layout2),
                  static_cast<unsigned long long>(layout3), major, minor);
    text += numbers;
    // The terminator is part of the string, so size() is one more than strlen().
    text.push_back('\0');
    return text;
}

bool KxPartInfo::isSet() const
{
    // The name does not count: a record with just a name is not set.
    return part_number != 0 || layout1 != 0 || layout2 != 0 || layout3 != 0 || major != 0 || minor != 0;
}

bool KxPartInfo::setName(const std::string& a_name)
{
    // A name that does not fit leaves the old one in place.
    if (a_name.size() >= sizeof(dev_name))
        return false;
    std::memcpy(dev_name, a_name.c_str(), a_name.size() + 1);
    return true;
}
