#pragma once

// Device-name conversion between character and block devices.
//
// a_pszOut must have room for a device path. A null or empty name gives false
// and leaves a_pszOut untouched; otherwise a_pszOut holds a usable name
// afterwards: the block device on true, the name itself on false.
bool ConvertCharToBlockDevice(const char* a_pszName, char* a_pszOut);
