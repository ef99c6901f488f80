#pragma once

#include <map>
#include <string>

#include "CRoError.h"

class SMMetaDataInfo;

// The key/value view of a volume's host-data record (metadata type 10).
// Every change is written straight into the record, which must outlive
// the object and stay where it is.
class UNIXHostData {
public:
    explicit UNIXHostData(SMMetaDataInfo& a_record);

    void set(const char* a_key, int a_value);
    void set(const char* a_key, unsigned int a_value);
    void set(const char* a_key, long a_value);
    void set(const char* a_key, unsigned long a_value);
    void set(const char* a_key, const char* a_value);
    // Empty when the key is absent.
    std::string get(const char* a_key) const;
    // Stores the client's virtual-machine host id under "hostid".
    CRoError setHostIdByAppId(int a_clientId);

    void saveData();
    void loadData();

private:
    void store(const char* a_key, std::string a_value);

    SMMetaDataInfo* m_metaData;
    std::map<std::string, std::string> m_values;
};

// NFS sources (host, ":", path) as the device-name text they are recorded
// under, and back.
class NFSConvert {
public:
    static bool isNFSName(const std::string& a_name);
    // Empty, with a log line, when the name does not split into a host and a
    // path the text can carry.
    static std::string getDeviceName(const std::string& a_name);
    // host:path of a device-name text; any other name unchanged; empty when
    // the text lacks its host, its path or its closing "}".
    static std::string getMountDeviceName(const std::string& a_name);
};
