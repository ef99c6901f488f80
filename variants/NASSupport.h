#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "SMControlHostInfo.h"

// Free functions of the NAS variant: the snapshot identifier text of a NAS
// volume, the client names behind it, the readers of the control-host
// record text, and the NFS path mount and unmount.

// What the central server and the application manager answer about
// clients, asked once per client and kept for one discovery: the control
// host (found or not) and the network host name (with the manager's code).
// A failed look-up is kept as failed.
class NASClientLookups {
public:
    bool controlHost(int a_clientId, SMControlHostInfo& a_host);
    int networkHostname(uint32_t a_clientId, std::string& a_name);

private:
    std::unordered_map<int, std::pair<bool, SMControlHostInfo>> m_controlHosts;
    std::unordered_map<uint32_t, std::pair<int, std::string>> m_hostNames;
};

// The source-device identifier of a NAS volume for a snapshot engine. With
// a_lookups the client look-ups are asked through it (a discovery passes
// one for all its volumes), otherwise afresh.
bool FormSnapSrcDeviceName(int64_t a_jobId, const std::string& a_sourcePath, uint32_t a_clientId,
                           std::string& a_identifier, int a_engineId, NASClientLookups* a_lookups = nullptr);
bool ParseDeviceIdentifierNetapp(uint64_t a_jobId, std::string a_identifier, std::string& a_filer,
                                 std::string& a_volume, std::string& a_path);
bool ParseDeviceIdentifierIsilon(uint64_t a_jobId, std::string a_identifier, std::string& a_targetHostName,
                                 std::string& a_lunUuid);
bool ParseDeviceIdentifierGeneric(int64_t a_jobId, const std::string& a_identifier, std::string& a_targetHostName,
                                  std::string& a_path, std::string& a_exportPath);

bool GetNetHostClientName(int64_t a_jobId, uint32_t a_clientId, std::string& a_name);
bool GetClientName(int64_t a_jobId, uint32_t a_clientId, std::string& a_name);
bool CrackOpenMetaData(int64_t a_jobId, const std::string& a_metaData, std::string& a_filer, std::string& a_volume,
                       std::string& a_snapName);
std::string GetNormalizedSnapName(const std::string& a_snapName);

// The login of a control-host record text.
bool ParseArrayInfo(int64_t a_jobId, const char* a_record, std::string& a_user, std::string& a_password);
// Array id, login, control-host id (left as it is when the record has
// none), vserver and host flags of a control-host record text; always true.
bool ParseArrayInfo(int64_t a_jobId, const char* a_record, std::string& a_arrayId, std::string& a_user,
                    std::string& a_password, int& a_controlHostId, std::string& a_vServer, int& a_hostFlags);

// Mounts server:export on the mount point over NFS; no file-system check
// follows a failed mount. The mount point must exist.
bool DoNFSPathMount(int64_t a_jobId, const std::string& a_server, const std::string& a_exportPath,
                    const std::string& a_mountPoint);
// Unmounts the mount point; a_code, when given, gets unMount's result
// (0, 16 when the mount point is busy, -1 otherwise).
bool DoNFSPathUnmount(int64_t a_jobId, const std::string& a_mountPoint, int* a_code = nullptr);

bool VectorizeStringNAS(const std::string& a_text, std::list<std::string>& a_list, char a_delimiter);

// The host's first IPv4 address as a dotted text.
bool GetIPAddressForHost(std::string& a_address, const std::string& a_host, unsigned long long a_jobId);

// The raw value after a_key (which ends in ":") at its first occurrence
// in a_text: up to the first "," after the key, else up to the first "}";
// with a_escaped a separator with a backslash before it does not count, and
// the key counts only at a pair's start, never inside a value.
// False, and a_value empty, when the key or the value's end is missing.
bool nasRecordValue(const std::string& a_text, const std::string& a_key, bool a_escaped, std::string& a_value,
                    bool* a_keyFound = nullptr);
