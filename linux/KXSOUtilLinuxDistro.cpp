/*
 * Detects the host's Linux distribution and major version and keeps them in one process-wide
 * value. detectOSType fills it from the release files, with os-release as the fallback, and
 * detectedOS unpacks it. The iSCSI reader runs the detection first, since the place of the
 * initiator file depends on type and version. waitForSettle does not use the cache: it lets udev
 * finish its pending events, or sleeps when no udev tool does the job.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <strings.h>

#include "CRoPath.h"
#include "EvDebug.h"
#include "KXSnapOSUtilUNIX.h"
#include "KxProcess.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/Clock.h"
#include "platform/HostRoots.h"
#include "records/PasswordMask.h"

namespace {

// Type and version, written together so that concurrent first detections
// and readers always see one pair.
std::atomic<uint64_t> g_detected{0};

uint64_t pack(int a_type, int a_version)
{
    // The type fills the upper 32 bits and the version the lower: type 1, version 8 becomes
    // 0x0000000100000008. Going through uint32_t keeps a negative version from spilling its sign
    // bits into the type.
    return (static_cast<uint64_t>(static_cast<uint32_t>(a_type)) << 32) | static_cast<uint32_t>(a_version);
}

std::string readAll(int a_fd)
{
    std::string text;
    char chunk[1024];
    for (;;) {
        ssize_t got = ::read(a_fd, chunk, sizeof chunk);
        // A read error ends the text just as the end of the file does; what was read so far is
        // returned, and the descriptor stays open for the caller to close.
        if (got <= 0)
            return text;
        text.append(chunk, static_cast<size_t>(got));
    }
}

int parseRelease(int a_fd, const char* a_key, const char* a_format)
{
    const std::string text = readAll(a_fd);
    size_t at = text.find(a_key);
    // The format holds only literal text and %n, which stores how many characters were consumed.
    // For "Linux release 8.6" the text from "release " on gives 8, and strtol then reads 8 and
    // stops at the dot. The value stays -1 when %n is not reached.
    int start = -1;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, a_format, &start) < 0 || start < 0)
        return 0;
    // Only a major version an int holds counts: sscanf's %d overflows.
    errno = 0;
    char* end = nullptr;
    const long version = std::strtol(text.c_str() + at + start, &end, 10);
    // Rejects a text without digits, a number too large for long, and values outside 1 to INT_MAX,
    // so that 0 can stand for "no version".
    if (end == text.c_str() + at + start || errno == ERANGE || version <= 0 || version > INT_MAX)
        return 0;
    return static_cast<int>(version);
}

struct OsRel {
    const char* path;  // below the etc root
    int type;
    int (*parse)(int);
};

// Row order matters: detectOSType visits every row, so a version found in /lsb-release replaces
// one from /redhat-release. The null path ends the loop.
const OsRel osRels[] = {
    {"/redhat-release", 1, rhel_parse},
    {"/enterprise-release", 1, rhel_parse},
    {"/SuSE-release", 2, suse_parse},
    {"/lsb-release", 3, ubuntu_parse},
    {nullptr, 0, nullptr},
};

std::string unquoted(std::string a_value)
{
    // The length test keeps a lone quote character from being taken for both the opening and the
    // closing one.
    if (a_value.size() >= 2 && (a_value.front() == '"' || a_value.front() == '\'') && a_value.back() == a_value.front())
        a_value = a_value.substr(1, a_value.size() - 2);
    return a_value;
}

int familyOf(const std::string& a_id)
{
    if (a_id == "rhel" || a_id == "fedora" || a_id == "centos")
        return 1;
    if (a_id == "suse" || a_id == "sles" || a_id == "opensuse")
        return 2;
    if (a_id == "ubuntu" || a_id == "debian")
        return 3;
    return 0;
}

// The family and major version that os-release names; {0, 0} otherwise.
DetectedOS parseOsRelease(const std::string& a_text)
{
    // When a key appears twice the later line replaces the earlier one; lines without "=" are
    // skipped.
    std::string id, idLike, versionId;
    size_t start = 0;
    while (start < a_text.size()) {
        size_t end = a_text.find('\n', start);
        std::string line = a_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? a_text.size() : end + 1;
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = unquoted(line.substr(equals + 1));
        if (key == "ID")
            id = value;
        else if (key == "ID_LIKE")
            idLike = value;
        else if (key == "VERSION_ID")
            versionId = value;
    }
    DetectedOS os;
    os.type = familyOf(id);
    // ID_LIKE is consulted only when ID names no known family, and its first known word decides:
    // ID=rocky with ID_LIKE="rhel centos fedora" gives type 1.
    for (size_t at = 0; os.type == 0 && at < idLike.size();) {
        size_t end = idLike.find(' ', at);
        os.type = familyOf(idLike.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? idLike.size() : end + 1;
    }
    char* end = nullptr;
    long version = std::strtol(versionId.c_str(), &end, 10);
    // Family and version are accepted only together, so a non-zero type implies a non-zero
    // version. "22.04" gives 22, because strtol stops at the dot.
    if (os.type == 0 || end == versionId.c_str() || version <= 0 || version > 1000000)
        return DetectedOS();
    os.version = static_cast<int>(version);
    return os;
}

} // namespace

int rhel_parse(int a_fd) { return parseRelease(a_fd, "release", "release %n"); }

int suse_parse(int a_fd) { return parseRelease(a_fd, "VERSION = ", "VERSION = %n"); }

int ubuntu_parse(int a_fd) { return parseRelease(a_fd, "DISTRIB_RELEASE=", "DISTRIB_RELEASE=%n"); }

const char* OsTypeToStr(int a_type)
{
    switch (a_type) {
    case 1:
        return "Red Hat (or similar)";
    case 2:
        return "SUSE";
    case 3:
        return "UBUNTU";
    default:
        return "Unknown";
    }
}

DetectedOS detectedOS()
{
    // A single load supplies both halves; two loads could mix the type of one detection with the
    // version of another.
    const uint64_t packed = g_detected.load();
    DetectedOS os;
    os.type = static_cast<int>(static_cast<uint32_t>(packed >> 32));
    os.version = static_cast<int>(static_cast<uint32_t>(packed));
    return os;
}

void forgetDetectedOSType() { g_detected.store(0); }

bool detectOSType()
{
    DetectedOS os = detectedOS();
    if (os.type != 0 && os.version != 0)
        return true;
    EvDebug log;
    const std::string etc = hostRoots().etc;
    os = DetectedOS();
    for (const OsRel* row = osRels; row->path; ++row) {
        const std::string path = etc + row->path;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            log.DebugLvl("detectOSType", 2, "Failed to open %s, errno: %d", path.c_str(), errno);
            continue;
        }
        int version = row->parse(fd);
        ::close(fd);
        if (version != 0)
            os = {row->type, version};  // the last row with a version wins
    }
    // os-release is read only when no release file gave a version, so it never overrides one of
    // them.
    if (os.type == 0) {
        int fd = ::open((etc + "/os-release").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            os = parseOsRelease(readAll(fd));
            ::close(fd);
        }
    }
    if (os.type == 0) {
        log.DebugLvl("detectOSType", 0, "Unable to detect Linux Distribution");
        return false;
    }
    // Stored only once something is detected, which is why an unknown host is read again on the
    // next call. Threads that detect at the same time may each do the work; each stores a complete
    // pair.
    g_detected.store(pack(os.type, os.version));
    log.DebugLvl("detectOSType", 0, "Detected %s version %d", OsTypeToStr(os.type), os.version);
    return true;
}

bool KXSnapOSUtilUNIX::getiSCSIInitiatorNodes(const char*, std::list<std::string>& a_names)
{
    a_names.clear();
    detectOSType();  // an undetected host reads as type 0, version 0
    const DetectedOS os = detectedOS();
    // The file lies directly under the etc root for SUSE up to 9 and for Red Hat up to 4,
    // otherwise in its iscsi folder. An undetected host has version 0 and so takes the first
    // place; Ubuntu always takes the second.
    bool oldFile = (os.type == 2 && os.version <= 9) || (os.type != 2 && os.type != 3 && os.version <= 4);
    const std::string path = hostRoots().etc + (oldFile ? "/initiatorname.iscsi" : "/iscsi/initiatorname.iscsi");
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        m_oDebug.DebugLvl("KXSnapOSUtilUNIX::getiSCSIInitiatorNodes", 0, m_jobId, "Unable to open file : %s",
                          path.c_str());
        return false;
    }
    static const char kKey[] = "InitiatorName=";
    char line[1024];
    for (;;) {
        std::memset(line, 0, sizeof line);
        if (!std::fgets(line, sizeof line, file))
            break;
        line[std::strcspn(line, "\n")] = '\0';
        const char* text = line;
        while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\f' || *text == '\v')
            ++text;
        // sizeof counts the terminating zero, hence the minus one: 14 characters are compared,
        // ignoring case. A line commented out with "#" does not match, and the rest of a matching
        // line is kept as it stands.
        if (::strncasecmp(text, kKey, sizeof kKey - 1) == 0)
            a_names.push_back(text + sizeof kKey - 1);
    }
    std::fclose(file);
    KxLogWrite(1, "KXSnapOSUtilUNIX::getiSCSIInitiatorNodes", __LINE__, m_jobId, "found %zu iSCSI initiators",
               a_names.size());
    return true;
}

// Returns true on every path; a tool that fails is only logged. With a_seconds 0 and
// nRefreshCompDelay 30, the tool gets --timeout=30, and without a working tool the call sleeps 30
// seconds.
bool KXSnapOSUtilUNIX::waitForSettle(int a_seconds)
{
    static const char* kFunction = "KXSnapOSUtilUNIX::waitForSettle";
    char configured[256] = {};
    long wait = a_seconds;
    std::string timeout = std::to_string(a_seconds);
    if (GetRegStr(nullptr, "nRefreshCompDelay", configured, sizeof configured)) {
        // Only a number reaches the command line.
        char* end = nullptr;
        errno = 0;
        long value = std::strtol(configured, &end, 10);
        while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r'))
            ++end;
        // The whole setting has to be one number, with blanks allowed after it: "30 " is accepted,
        // "30s" is ignored and a_seconds stays in force.
        if (end == configured || !end || *end != '\0' || errno != 0 || value > INT32_MAX || value < INT32_MIN) {
            m_oDebug.DebugLvl(kFunction, -1, m_jobId, "nRefreshCompDelay [%s] is no number; ignored", configured);
        } else {
            timeout = std::to_string(value);
            wait = std::max<long>(a_seconds, value);
        }
    }
    const std::string& sbin = hostRoots().sbin;
    std::vector<std::string> command;
    if (CRoPath::Exists((sbin + "/udevsettle").c_str()))
        command = {"udevsettle"};
    else if (CRoPath::Exists((sbin + "/udevadm").c_str()))
        command = {"udevadm", "settle"};
    // The sleep is the substitute for the tool and is cancelled only when the tool exits with 0.
    // With a wait of 0 no timeout argument is passed and no sleep follows.
    bool sleep = wait > 0;
    if (!command.empty()) {
        if (wait > 0)
            command.push_back("--timeout=" + timeout);
        std::string output, error;
        int status = KxProcess::system(command, output, error);
        if (status != 0)
            m_oDebug.DebugLvl(kFunction, 0, m_jobId, "%s return %d:%s", kxMaskedCommandText(command).c_str(), status,
                              error.c_str());
        else
            sleep = false;
    }
    if (sleep)
        platformClock().sleep(std::chrono::seconds(wait));
    return true;
}
