/*
 * Reads login and host fields out of an array's text record, mounts and unmounts NFS paths, splits
 * delimited text and resolves host names. The record readers rely on nasRecordValue to find a raw
 * value and on deformatString to turn it into plain text. The mount and unmount functions check
 * their arguments before handing them to the system layer, and report failure as false after
 * logging it.
 */
#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "EvDebug.h"
#include "engineinfo/DescriptorText.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/services/HostResolver.h"
#include "variants/NASSupport.h"

namespace {

// The record's writer puts a backslash before "," and "}" inside a text
// value, so a value ends only at an unescaped separator and is read whole.
std::string recordText(const char* a_record, const char* a_key)
{
    // The lookup's result is not needed: nasRecordValue clears raw first, so a missing key gives
    // the same empty raw text as an empty value.
    std::string raw;
    nasRecordValue(a_record, a_key, true, raw);
    return deformatString(raw);
}

int leadingInt(const std::string& a_text)
{
    // Reading stops at the first character that is not part of the number, so "12abc" gives 12 and
    // a text without digits gives 0. Values outside int are clamped: where long has 64 bits,
    // "3000000000" gives 2147483647 instead of wrapping.
    const long value = std::strtol(a_text.c_str(), nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

bool holdsControl(const std::string& a_text)
{
    // The loop variable is unsigned because iscntrl is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    for (unsigned char c : a_text)
        if (std::iscntrl(c))
            return true;
    return false;
}

// What the NFS mount may be handed: a server that cannot read as an option,
// absolute paths, no control characters.
bool usableNfsDevice(const std::string& a_server, const std::string& a_exportPath, const std::string& a_mountPoint)
{
    // Indexing an empty path is valid here: a std::string yields a null character at its end,
    // which fails the comparison with '/'.
    return !a_server.empty() && a_server[0] != '-' && a_exportPath[0] == '/' && a_mountPoint[0] == '/' &&
           !holdsControl(a_server) && !holdsControl(a_exportPath) && !holdsControl(a_mountPoint);
}

} // namespace

bool ParseArrayInfo(int64_t a_jobId, const char* a_record, std::string& a_user, std::string& a_password)
{
    EvDebug log;
    if (!a_record) {
        log.DebugLvl("ParseArrayInfo", -1, a_jobId, "INVALID PARAMETERS");
        return false;
    }
    // The leading comma is part of the key, so the field is found only after another pair and not
    // as the first one in the record.
    a_user = recordText(a_record, ",hostUserName:");
    a_password = recordText(a_record, ",hostPassword:");
    // Both parts are needed for a login, so either one being empty fails the parse. The outputs
    // have been overwritten by then.
    if (a_user.empty() || a_password.empty()) {
        log.DebugLvl("ParseArrayInfo", -1, a_jobId, "Failed to parse JSON string");
        return false;
    }
    return true;
}

// This overload returns true even when fields are missing, so callers have to check the values
// themselves. The record must not be null, since it is converted to a std::string without a check.
bool ParseArrayInfo(int64_t, const char* a_record, std::string& a_arrayId, std::string& a_user,
                    std::string& a_password, int& a_controlHostId, std::string& a_vServer, int& a_hostFlags)
{
    a_arrayId = recordText(a_record, ",arrayId:");
    a_user = recordText(a_record, ",hostUserName:");
    a_password = recordText(a_record, ",hostPassword:");
    std::string raw;
    bool present = false;
    nasRecordValue(a_record, "hostid:", true, raw, &present);
    // An absent host id leaves the caller's value alone, while a key that is present with an empty
    // value sets it to 0. The flags below have no such distinction and become 0 in both cases.
    if (present)
        a_controlHostId = leadingInt(raw);
    a_vServer = recordText(a_record, "vServer:");
    nasRecordValue(a_record, "hostFlags:", true, raw);
    a_hostFlags = leadingInt(raw);
    return true;
}

bool DoNFSPathMount(int64_t a_jobId, const std::string& a_server, const std::string& a_exportPath,
                    const std::string& a_mountPoint)
{
    static const char* kFunction = "DoNFSPathMount";
    EvDebug log;
    if (a_server.empty() || a_exportPath.empty() || a_mountPoint.empty()) {
        log.DebugLvl(kFunction, -1, a_jobId, "Invalid Parameters.");
        return false;
    }
    // NFS names a remote folder as server and path joined by a colon, so "nas1" and "/ifs/data"
    // give "nas1:/ifs/data".
    const std::string device = a_server + ":" + a_exportPath;
    if (!usableNfsDevice(a_server, a_exportPath, a_mountPoint)) {
        log.DebugLvl(kFunction, -1, a_jobId,
                     "Refusing NFS mount of [%s] on [%s]: the server must not begin with '-', the paths must be "
                     "absolute and free of control characters",
                     device.c_str(), a_mountPoint.c_str());
        log.DebugLvl(kFunction, -1, a_jobId, "FAILED to mount =%s", device.c_str());
        return false;
    }
    // A failed NFS mount has nothing a file-system checker could repair.
    if (!::DoMount(device.c_str(), a_mountPoint.c_str(), "", "", 1)) {
        log.DebugLvl(kFunction, -1, a_jobId, "FAILED to mount =%s", device.c_str());
        return false;
    }
    log.DebugLvl(kFunction, 1, a_jobId, "Successfully mounted =%s", device.c_str());
    return true;
}

bool DoNFSPathUnmount(int64_t a_jobId, const std::string& a_mountPoint, int* a_code)
{
    static const char* kFunction = "DoNFSPathUnmount";
    EvDebug log;
    // Set before the checks, so that a refused path yields -1 and not a stale value;
    // unmountMountPath picks its error from this code.
    if (a_code)
        *a_code = -1;
    if (a_mountPoint.empty()) {
        log.DebugLvl(kFunction, -1, a_jobId, "Invalid Parameters.");
        return false;
    }
    if (a_mountPoint[0] != '/' || holdsControl(a_mountPoint)) {
        log.DebugLvl(kFunction, -1, a_jobId, "Refusing to unmount [%s]: not an absolute path", a_mountPoint.c_str());
        log.DebugLvl(kFunction, -1, a_jobId, "FAILED to umount =%s", a_mountPoint.c_str());
        return false;
    }
    const int code = unMount(a_mountPoint.c_str());
    if (a_code)
        *a_code = code;
    if (code != 0) {
        log.DebugLvl(kFunction, -1, a_jobId, "FAILED to umount =%s", a_mountPoint.c_str());
        return false;
    }
    log.DebugLvl(kFunction, 1, a_jobId, "Successfully umounted =%s", a_mountPoint.c_str());
    return true;
}

bool VectorizeStringNAS(const std::string& a_text, std::list<std::string>& a_list, char a_delimiter)
{
    a_list.clear();
    // The text ends at its first null character, if it holds one; without one, find gives npos and
    // substr keeps it all.
    const std::string text = a_text.substr(0, a_text.find('\0'));
    if (text.empty()) {
        EvDebug().DebugLvl("KXSnapOSUtilNAS::VectorizeStringNAS", 3, "Input string is empty, nothing to do.");
        return true;
    }
    size_t from = 0;
    // Empty items are kept: "a,,b," split at "," gives "a", "", "b" and "". After a trailing
    // delimiter, from equals the text's length, which substr accepts and answers with the last
    // empty item.
    for (;;) {
        const size_t at = text.find(a_delimiter, from);
        a_list.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return true;
        from = at + 1;
    }
}

bool GetIPAddressForHost(std::string& a_address, const std::string& a_host, unsigned long long a_jobId)
{
    static const char* kFunction = "GetIPAddressForHost";
    EvDebug log;
    const long long jobId = static_cast<long long>(a_jobId);
    if (a_host.empty()) {
        log.DebugLvl(kFunction, -1, jobId, "Invalid argument. Empty hostname!.");
        return false;
    }
    std::vector<std::string> addresses;
    // A failed lookup and a successful one without addresses are logged differently but both
    // return false. The output is written only on success, so mountVolumesIsilon can put the host
    // name in its place.
    if (!hostResolver().resolveIPv4(a_host, addresses)) {
        const std::string text = "Unable to get IP address list for host:[" + a_host +
                                 "] the host is not resolvable from this machine, please check DNS settings and make "
                                 "sure that host [" +
                                 a_host + "] is resolvable from this machine";
        log.DebugLvl(kFunction, -1, jobId, "%s", text.c_str());
        return false;
    }
    if (addresses.empty()) {
        log.DebugLvl(kFunction, -1, jobId, "%s", ("Unable to get IP address for array:[" + a_host + "].").c_str());
        return false;
    }
    a_address = addresses.front();
    log.DebugLvl(kFunction, 3, jobId, "Using the first Address [%s]:for host [%s].", a_address.c_str(),
                 a_host.c_str());
    return true;
}
