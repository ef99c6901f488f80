#pragma once

// Loop devices by name, for the loop-image engine and the example program.
// Several processes attach and detach loop devices at the same time: every
// step checks by the device's backing file that it acts on its own image.

#include <unistd.h>

#include <string>
#include <vector>

namespace loopimage {

// A file descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int a_fd = -1) : m_fd(a_fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

// "loopN" of "/dev/loopN"; "" for any other name.
std::string loopName(const std::string& a_device);

// The file a loop device reads, as the kernel names it (an image removed
// while attached ends with kDeletedMark); "" when detached or not a loop device.
std::string backingFile(const std::string& a_device);
extern const char* const kDeletedMark;

// Attaches the image read-write as a free loop device; 0 with the device,
// else an errno value with the reason in a_error.
int attach(const std::string& a_image, std::string& a_device, std::string& a_error);

// Detaches a loop device while it reads a_image and waits until the kernel
// has let go of it; 0, else an errno value with the reason in a_error.
int detach(const std::string& a_device, const std::string& a_image, std::string& a_error);

// The loop devices that read a file below a_folder, images removed while
// attached included.
std::vector<std::string> loopsReadingBelow(const std::string& a_folder);

// One line of the mount table: the device number ("8:1") and the folder.
struct Mount {
    std::string number;
    std::string folder;
};
// The mount table of this process, in mount order.
std::vector<Mount> mountTable();

} // namespace loopimage
