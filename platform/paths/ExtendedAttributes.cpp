/*
 * Reads and sets extended attributes through open descriptors, and tells whether this process can
 * see trusted ones. Callers reach the implementation through one shared atomic pointer, with a
 * kernel-backed instance standing in while it is null. Scoped objects swap that pointer and put
 * the previous value back, so nested ones must end in reverse order of their creation.
 */
#include "platform/paths/ExtendedAttributes.h"

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

constexpr size_t kLargestValue = 65536;  // the kernel's XATTR_SIZE_MAX
constexpr ino_t kHostUserNamespace = 0xEFFFFFFDU;  // the kernel's PROC_USER_INIT_INO

// The kernel asks for CAP_SYS_ADMIN in the host's user namespace: one held
// in another (a container, anyone's `unshare -U`) reads every trusted
// attribute as missing. Without /proc this cannot be told, so it is not.
bool inHostUserNamespace()
{
    struct stat status;
    return ::stat("/proc/self/ns/user", &status) == 0 && status.st_ino == kHostUserNamespace;
}

class KernelAttributes : public ExtendedAttributes {
public:
    int get(int a_fd, const std::string& a_name, std::string& a_value) override
    {
        std::vector<char> value(256);
        for (;;) {
            const ssize_t got = ::fgetxattr(a_fd, a_name.c_str(), value.data(), value.size());
            if (got >= 0) {
                // Assigned by length, so zero bytes inside a value survive; on failure a_value is
                // left untouched.
                a_value.assign(value.data(), static_cast<size_t>(got));
                return 0;
            }
            if (errno != ERANGE || value.size() >= kLargestValue)
                return errno == EOPNOTSUPP ? ENOTSUP : errno;
            // ERANGE means the buffer was too small: it grows 256, 1024, 4096, 16384, 65536, and
            // ERANGE at the last size is returned.
            value.resize(value.size() * 4 > kLargestValue ? kLargestValue : value.size() * 4);
        }
    }

    int set(int a_fd, const std::string& a_name, const std::string& a_value) override
    {
        // Flags of 0 create the attribute or replace an existing one.
        if (::fsetxattr(a_fd, a_name.c_str(), a_value.data(), a_value.size(), 0) == 0)
            return 0;
        return errno == EOPNOTSUPP ? ENOTSUP : errno;
    }

    bool seesTrusted() override
    {
        struct __user_cap_header_struct header{};
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        // Version 3 splits the capabilities over two 32-bit words, and capget fills both;
        // CAP_SYS_ADMIN (21) is bit 21 of word 0.
        struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capget, &header, data) != 0)
            return false;
        return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0 &&
               inHostUserNamespace();
    }
};

std::atomic<ExtendedAttributes*> g_current{nullptr};

} // namespace

ExtendedAttributes& extendedAttributes()
{
    static KernelAttributes kernel;
    ExtendedAttributes* current = g_current.load();
    return current ? *current : kernel;
}

// Keeps only the address, so a_attributes must outlive this object.
ScopedExtendedAttributes::ScopedExtendedAttributes(ExtendedAttributes& a_attributes)
    : m_previous(g_current.exchange(&a_attributes))
{
}

ScopedExtendedAttributes::~ScopedExtendedAttributes() { g_current.store(m_previous); }
