// Linked into every unit test program. Unit tests name devices such as
// /dev/sda that must never be opened on the host: a test that reaches an
// exclusive open without installing FakeExclusiveOpener fails, and nothing
// is opened.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/mounts/Unmount.h"

namespace {

class NoHostDevices : public ExclusiveOpener {
public:
    int openExclusive(const std::string& a_device) override
    {
        ADD_FAILURE() << "a unit test asked to open the host's device " << a_device
                      << "; install FakeExclusiveOpener";
        return ENODEV;
    }
};

NoHostDevices g_noHostDevices;
ScopedExclusiveOpener g_useNoHostDevices(g_noHostDevices);

} // namespace
