/*
 * Attaches image files to Linux loop devices, detaches them, and lists attached devices and
 * current mounts. attach and detach return 0 or an errno value, with a readable text in a_error.
 * Detaching and listing both rely on backingFile, which reads sysfs anew at each call, so no state
 * is kept between calls.
 */
#include "LoopDevices.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace loopimage {

const char* const kDeletedMark = " (deleted)";

namespace {

void pause(int a_milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(a_milliseconds)); }

// The default argument reads errno at the call, so the call must directly follow the failed system
// call; checks that set no errno pass a code.
int failed(std::string& a_error, const std::string& a_what, int a_code = errno)
{
    a_error = a_what + ": " + std::strerror(a_code);
    return a_code;
}

// A mount-table field with its octal escapes ("\\040" for a blank) undone.
std::string unescaped(const std::string& a_field)
{
    std::string out;
    for (size_t i = 0; i < a_field.size(); ++i) {
        // Needs three octal digits after the backslash, otherwise it is copied as it is. In
        // "a\\040b" the digits 040 give 32, a blank, and the index moves on to the b.
        if (a_field[i] == '\\' && i + 3 < a_field.size() && a_field.find_first_not_of("01234567", i + 1) >= i + 4) {
            out += static_cast<char>(std::stoi(a_field.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += a_field[i];
        }
    }
    return out;
}

} // namespace

std::string loopName(const std::string& a_device)
{
    // Only whole devices pass: "/dev/loop7" gives "loop7", while "/dev/loop7p1" and
    // "/dev/loop-control" give an empty string.
    const std::string prefix = "/dev/loop";
    if (a_device.size() <= prefix.size() || a_device.compare(0, prefix.size(), prefix) != 0 ||
        a_device.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
        return "";
    return a_device.substr(5);
}

std::string backingFile(const std::string& a_device)
{
    const std::string name = loopName(a_device);
    if (name.empty())
        return "";
    // For a device with nothing attached the file cannot be read, and the result stays empty.
    std::ifstream in("/sys/block/" + name + "/loop/backing_file");
    std::string file;
    std::getline(in, file);
    return file;
}

int attach(const std::string& a_image, std::string& a_device, std::string& a_error)
{
    Fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.get() < 0)
        return failed(a_error, "Cannot open /dev/loop-control");
    Fd file(::open(a_image.c_str(), O_RDWR | O_CLOEXEC));
    if (file.get() < 0)
        return failed(a_error, "Cannot open the image [" + a_image + "]");
    // Zeroed so that unset options keep their defaults and the name, cut to LO_NAME_SIZE - 1
    // bytes, stays terminated.
    struct loop_config config;
    std::memset(&config, 0, sizeof(config));
    config.fd = static_cast<__u32>(file.get());
    std::strncpy(reinterpret_cast<char*>(config.info.lo_file_name), a_image.c_str(), LO_NAME_SIZE - 1);
    // Between asking for the free device and taking it, another process may
    // have taken it (EBUSY): ask again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
        if (number < 0)
            return failed(a_error, "No free loop device");
        const std::string candidate = "/dev/loop" + std::to_string(number);
        Fd loop(::open(candidate.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.get() < 0) {
            pause(20);  // the device node may not be there yet
            continue;
        }
        if (::ioctl(loop.get(), LOOP_CONFIGURE, &config) == 0) {
            a_device = candidate;
            return 0;
        }
        if (errno != EBUSY)
            return failed(a_error, "Cannot attach [" + a_image + "] as [" + candidate + "]");
        // Waits 5 to 24 ms: attempt 0 waits 5, attempt 19 waits 24 and attempt 20 starts again at
        // 5.
        pause(5 + attempt % 20);
    }
    return failed(a_error, "Cannot attach [" + a_image + "]: every free loop device was taken first", EBUSY);
}

int detach(const std::string& a_device, const std::string& a_image, std::string& a_error)
{
    // The kernel adds the mark once the image has been unlinked. The comparison is textual, so
    // a_image must be the path as the kernel reports it.
    auto reads = [&]() {
        const std::string file = backingFile(a_device);
        return file == a_image || file == a_image + kDeletedMark;
    };
    {
        // Checked while open: a loop device held open keeps its file until
        // the last close, so another process cannot detach it and attach
        // another file between the check and the detach.
        Fd loop(::open(a_device.c_str(), O_RDONLY | O_CLOEXEC));
        if (loop.get() < 0 && errno != ENXIO && errno != ENOENT)
            return failed(a_error, "Cannot open [" + a_device + "]");
        if (loop.get() < 0 || !reads())
            return failed(a_error, "The loop device [" + a_device + "] does not read [" + a_image + "]", EINVAL);
        // ENXIO means the device is already detached, so it goes on to the wait like a success.
        if (::ioctl(loop.get(), LOOP_CLR_FD, 0) != 0 && errno != ENXIO)
            return failed(a_error, "Cannot detach [" + a_device + "]");
    }
    // While another process (a udev probe) holds the device open, the
    // kernel detaches it at that last close.
    for (int wait = 0; wait < 500 && reads(); ++wait)
        pause(10);
    // The wait ends after 500 rounds of 10 ms, about five seconds, so the state is asked once
    // more.
    if (reads())
        return failed(a_error, "The loop device [" + a_device + "] stays attached: it is in use", EBUSY);
    return 0;
}

} // namespace loopimage

namespace loopimage {

std::vector<std::string> loopsReadingBelow(const std::string& a_folder)
{
    std::vector<std::string> devices;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ignored)) {
        const std::string device = "/dev/" + entry.path().filename().string();
        // The added slash keeps "/img" from matching "/img2/a", so a_folder must come without a
        // trailing one.
        if (!loopName(device).empty() && backingFile(device).rfind(a_folder + "/", 0) == 0)
            devices.push_back(device);
    }
    return devices;
}

std::vector<Mount> mountTable()
{
    std::vector<Mount> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, number, root, folder;
        // Split before unescaping, since a blank inside a path is escaped in the table. "40 25 7:3
        // / /mnt/a\\040b" yields number "7:3" and folder "/mnt/a b".
        if (fields >> id >> parent >> number >> root >> folder)
            mounts.push_back({number, unescaped(folder)});
    }
    return mounts;
}

} // namespace loopimage
