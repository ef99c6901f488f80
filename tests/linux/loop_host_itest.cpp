#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FakeCommandRunner.h"
#include "ForkedChild.h"
#include "LoopHolders.h"
#include "LoopHost.h"
#include "linux/KXSOUtilLinux.h"
#include "platform/mounts/Unmount.h"

namespace {

// Whether a process's mount table lists a mount at a_dir.
bool mountedIn(pid_t a_pid, const std::string& a_dir)
{
    std::ifstream in("/proc/" + std::to_string(a_pid) + "/mounts");
    std::string device, dir;
    while (in >> device >> dir) {
        if (dir == a_dir)
            return true;
        in.ignore(1 << 20, '\n');
    }
    return false;
}

// Whether a process's mount table shows the file system of a_device, by
// its device number: a process that joined another namespace has that
// namespace's root for its root, and in a chroot its table names our
// mounts from there.
bool mountsDevice(pid_t a_pid, const std::string& a_device)
{
    struct stat status;
    if (::stat(a_device.c_str(), &status) != 0)
        return false;
    std::ifstream in("/proc/" + std::to_string(a_pid) + "/mountinfo");
    std::string id, parent, numbers;
    while (in >> id >> parent >> numbers) {
        if (numbers == std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)))
            return true;
        in.ignore(1 << 20, '\n');
    }
    return false;
}

std::string linkOf(const std::string& a_path)
{
    char buffer[256] = {};
    return ::readlink(a_path.c_str(), buffer, sizeof(buffer) - 1) > 0 ? buffer : "";
}

// Whether a loop device still reads a_image after up to a_seconds, asked
// at a growing interval.
bool stillReads(const std::string& a_device, const std::string& a_image, int a_seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(a_seconds);
    for (int interval = 1; loopBackingFile(a_device).rfind(a_image, 0) == 0; interval = std::min(interval * 2, 200)) {
        if (std::chrono::steady_clock::now() >= until)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(interval));
    }
    return false;
}

// Whether this process has a_device open.
bool opensDevice(const std::string& a_device)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
        if (linkOf(entry.path().string()) == a_device)
            return true;
    return false;
}

// The loop devices that read a file below a_folder, by device and inode:
// the kernel names a file of another mount namespace from its root.
std::vector<std::string> loopsReadingBelow(const std::string& a_folder)
{
    std::vector<std::string> devices;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ignored)) {
        const std::string device = "/dev/" + entry.path().filename().string();
        if (device.rfind("/dev/loop", 0) == 0 && !loopFileBelow(device, a_folder).empty())
            devices.push_back(device);
    }
    return devices;
}

// A process of the test's own beside the host's children, which the
// host's release does not end: a_setUp runs in it (async-signal-safe calls
// only, unless the test has no other thread), and then it waits to be
// ended, or lets go after a_seconds. Ended on every way out.
class Bystander {
public:
    explicit Bystander(const std::function<bool()>& a_setUp, int a_seconds = 0)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Nothing of the test's own (its loop devices) is kept.
            if (ready[1] > 3)
                ::close_range(3, static_cast<unsigned>(ready[1]) - 1, 0);
            ::close_range(static_cast<unsigned>(ready[1]) + 1, ~0U, 0);
            const char ok = diesWithParent(parent) && a_setUp() ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1 || !ok)
                ::_exit(1);
            if (a_seconds > 0) {
                const struct timespec wait = {a_seconds, 0};
                ::nanosleep(&wait, nullptr);
                ::_exit(0);
            }
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char ok = 0;
        m_ready = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~Bystander() { end(); }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    // -1 where it could not be set up.
    pid_t pid() const { return m_ready ? m_pid : -1; }
    void end()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ready = false;
};

// Processes of the test's own that stand for another's pass over the
// host's namespaces: each keeps a_space and a_others open and, with a_join,
// joins a_space. Made before the test's own holder of a_space, they come
// first in pid order; the holders' text names them after it, as it names
// those that keep or are in more namespaces. Async-signal-safe calls only.
std::vector<std::unique_ptr<Bystander>> passesOver(const std::string& a_space, const std::vector<std::string>& a_others,
                                                   bool a_join)
{
    std::vector<const char*> others;
    for (const std::string& other : a_others)
        others.push_back(other.c_str());
    const char* space = a_space.c_str();
    std::vector<std::unique_ptr<Bystander>> passes;
    for (int i = 0; i < 3; ++i)
        passes.push_back(std::make_unique<Bystander>([&] {
            for (const char* other : others)
                if (::open(other, O_RDONLY | O_CLOEXEC) < 0)
                    return false;
            const int fd = ::open(space, O_RDONLY | O_CLOEXEC);
            return fd >= 0 && (!a_join || ::setns(fd, CLONE_NEWNS) == 0);
        }));
    return passes;
}

// Whether a_pid is past every pass in pid order, as the host hands pids out
// until they wrap around: only then does pid order name the passes first.
bool afterEvery(const std::vector<std::unique_ptr<Bystander>>& a_passes, pid_t a_pid)
{
    return std::all_of(a_passes.begin(), a_passes.end(),
                       [&](const std::unique_ptr<Bystander>& a_pass) { return a_pass->pid() < a_pid; });
}

// Why no device can be stacked on a loop device here, or "".
std::string deviceMapperLacks()
{
    const std::string lacks = loopHostLacks({"dmsetup"});
    if (!lacks.empty())
        return lacks;
    const int control = ::open("/dev/mapper/control", O_RDWR | O_CLOEXEC);
    if (control < 0)
        return "needs the kernel's device mapper (/dev/mapper/control: " + std::string(std::strerror(errno)) + ")";
    ::close(control);
    return "";
}

// An ext4 image of the host's, attached and mounted at "m" in the test's
// namespace.
struct Mounted {
    std::string image, device, dir;
};

// The image attached, not mounted.
bool attachNew(LoopHost& a_host, Mounted& a_made, std::string& a_error)
{
    a_made.image = a_host.image("a.img", 64);
    if (!a_host.run({"mkfs.ext4", "-q", "-F", a_made.image}, &a_error))
        return false;
    a_made.device = a_host.attach(a_made.image, &a_error);
    return !a_made.device.empty();
}

bool mountNew(LoopHost& a_host, Mounted& a_mounted, std::string& a_error)
{
    if (!attachNew(a_host, a_mounted, a_error))
        return false;
    a_mounted.dir = a_host.mountPoint("m");
    if (a_mounted.dir.empty())
        return false;
    if (!DoMount(a_mounted.device.c_str(), a_mounted.dir.c_str(), "rw", "ext4", 0)) {
        a_error = "cannot mount " + a_mounted.device;
        return false;
    }
    return true;
}

// A FUSE file system of the test's own at a_dir whose server answers its
// start and the access checks but never a request for a file's attributes:
// whoever asks for them waits until the server closes its end (close), as a
// stalled or hostile server would leave them. Closed on every way out.
class SilentFileSystem {
public:
    explicit SilentFileSystem(const std::string& a_dir) : m_dir(a_dir)
    {
        m_fd = ::open("/dev/fuse", O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return;
        const std::string options = "fd=" + std::to_string(m_fd) + ",rootmode=40000,user_id=0,group_id=0";
        m_mounted = ::mount("kxsnap-silent", a_dir.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (m_mounted)
            m_server = std::thread([this] { serve(); });
    }
    ~SilentFileSystem() { close(); }
    SilentFileSystem(const SilentFileSystem&) = delete;
    SilentFileSystem& operator=(const SilentFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    // The threads that asked for attributes so far.
    std::set<pid_t> askedBy()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_askedBy;
    }
    // Ends the server and its connection: every request still waiting fails.
    void close()
    {
        m_stop = true;
        if (m_server.joinable())
            m_server.join();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
        m_mounted = false;
    }

private:
    void serve()
    {
        std::vector<char> buffer(1 << 17);
        while (!m_stop) {
            struct pollfd ready = {m_fd, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t got = ::read(m_fd, buffer.data(), buffer.size());
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
                continue;
            fuse_in_header in;
            std::memcpy(&in, buffer.data(), sizeof(in));
            if (in.opcode == FUSE_GETATTR) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_askedBy.insert(static_cast<pid_t>(in.pid));
                continue;
            }
            if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT)
                continue;
            struct {
                fuse_out_header head;
                fuse_init_out init;
            } reply;
            std::memset(&reply, 0, sizeof(reply));
            reply.head.unique = in.unique;
            reply.head.len = sizeof(reply.head);
            if (in.opcode == FUSE_INIT) {
                reply.init.major = FUSE_KERNEL_VERSION;
                reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
                reply.init.max_write = 4096;
                reply.head.len = sizeof(reply);
            } else {
                reply.head.error = -ENOSYS;  // ACCESS then counts as granted
            }
            if (::write(m_fd, &reply, reply.head.len) < 0)
                continue;
        }
    }

    std::string m_dir;
    int m_fd = -1;
    bool m_mounted = false;
    std::atomic<bool> m_stop{false};
    std::thread m_server;
    std::mutex m_mutex;
    std::set<pid_t> m_askedBy;
};

} // namespace

TEST(LoopHostOnHost, TheDestructorReleasesEverythingEvenWhileAFakeRunnerStandsIn)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    std::string folder, error;
    Mounted made;
    {
        std::optional<FakeCommandRunner> fake;   // outlives the host
        LoopHost host;
        folder = host.folder();
        ASSERT_TRUE(attachNew(host, made, error)) << error;
        const std::string dir = host.mountPoint("m");
        ASSERT_TRUE(DoMount(made.device.c_str(), dir.c_str(), "ro", "ext4", 0));
        ASSERT_GT(host.holdOpen(dir), 0);
        EXPECT_EQ(loopBackingFile(made.device), made.image);
        // A test that ends here with a fake runner installed, its mount busy.
        fake.emplace();
    }
    EXPECT_TRUE(mountsBelow(folder).empty());
    EXPECT_NE(loopBackingFile(made.device), made.image);
    EXPECT_FALSE(std::ifstream(made.image).good());
}

TEST(LoopHostOnHost, AttachesSideBySideAllSucceed)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    // Several attaches at once meet a device another one just took (EBUSY)
    // and ask again.
    constexpr int kHosts = 6;
    std::vector<std::string> errors(kHosts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kHosts; ++i) {
        threads.emplace_back([i, &errors] {
            LoopHost host;
            for (int n = 0; n < 3; ++n) {
                std::string image = host.image("i" + std::to_string(n), 1), error;
                if (host.attach(image, &error).empty())
                    errors[i] += error + "\n";
            }
            if (!host.release(&errors[i]))
                errors[i] += "release failed\n";
            errors[i] += host.leftovers();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& error : errors)
        EXPECT_EQ(error, "");
}

TEST(LoopHostOnHost, AMountOnTheFolderItselfIsReleasedToo)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    std::string folder, error;
    Mounted made;
    {
        LoopHost host;
        folder = host.folder();
        ASSERT_TRUE(attachNew(host, made, error)) << error;
        // Mounted over its own folder, the image is hidden under the mount.
        ASSERT_TRUE(DoMount(made.device.c_str(), folder.c_str(), "ro", "ext4", 0));
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
    EXPECT_TRUE(mountsBelow(folder).empty());
    EXPECT_NE(loopBackingFile(made.device), made.image);
    EXPECT_FALSE(std::ifstream(made.image).good());
}

// The test's mounts live in a namespace of its own: a namespace that another
// process of the host makes meanwhile copies none of them, and once the test
// unmounts a file system its loop device is free. One made from the test's
// own namespace copies them and keeps the file system alive.
TEST(LoopHostOnHost, ANamespaceMadeBesideTheTestCopiesNoneOfItsMounts)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    Mounted made;
    ASSERT_TRUE(attachNew(host, made, error)) << error;
    const std::string& device = made.device;
    const std::string dir = host.mountPoint("m");

    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    const pid_t neighbour = host.holdInNewNamespace(true);
    ASSERT_GT(neighbour, 0);
    EXPECT_FALSE(mountsDevice(neighbour, device));
    ASSERT_EQ(unMount(dir.c_str()), 0);
    EXPECT_EQ(exclusiveOpener().openExclusive(device), 0);

    ASSERT_TRUE(DoMount(device.c_str(), dir.c_str(), "ro", "ext4", 0));
    const pid_t holder = host.holdInNewNamespace(false);
    ASSERT_GT(holder, 0);
    EXPECT_TRUE(mountsDevice(holder, device));
    ASSERT_EQ(unMount(dir.c_str()), 0);
    EXPECT_EQ(exclusiveOpener().openExclusive(device), EBUSY);

    EXPECT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(host.leftovers(), "");
}

// A holder of the test's left a copy of its mount in a namespace of its
// own, and another process (another test's revert reading every namespace
// of the host) keeps that namespace open a while after the holder ended:
// the file system, and the device under it, stay until then. The release
// waits for that last close and detaches the device.
TEST(LoopHostOnHost, ADeviceHeldAWhileAfterTheTestIsWaitedForAndDetached)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    Mounted mounted;
    ASSERT_TRUE(mountNew(host, mounted, error)) << error;
    const pid_t holder = host.holdInNewNamespace(false);
    ASSERT_GT(holder, 0);
    const std::string space = "/proc/" + std::to_string(holder) + "/ns/mnt";
    // Held until the release waits, as a revert on a busy host holds the
    // namespaces it reads: not for a fixed time, which a slow host may
    // spend before the device is even looked at.
    Bystander reader([&] { return ::open(space.c_str(), O_RDONLY) >= 0; });
    ASSERT_GT(reader.pid(), 0);
    host.endChild(holder);
    ASSERT_EQ(unMount(mounted.dir.c_str()), 0);
    // Still mounted in the namespace the reader keeps.
    EXPECT_EQ(exclusiveOpener().openExclusive(mounted.device), EBUSY);

    // The reader lets go once the release has closed the host's descriptor
    // of the device and so waits for the last close (bounded).
    std::atomic<bool> closed{false};
    std::thread lettingGo([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(closed = !opensDevice(mounted.device)) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.end();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(host.release(&error)) << error;
    const auto waited = std::chrono::steady_clock::now() - start;
    lettingGo.join();
    // Let go by the bound, the reader proves nothing of the wait.
    EXPECT_TRUE(closed) << "the release kept its own descriptor of the device for 20 s";
    EXPECT_GE(waited, std::chrono::milliseconds(200)) << "the release did not wait for the reader";
    EXPECT_EQ(host.leftovers(), "");
    EXPECT_NE(loopBackingFile(mounted.device), mounted.image);
}

// A device still held when the release gives up is named with what holds
// it, so that a failed run says why; once that lets go the device detaches
// itself, and a later release finds nothing left.
TEST(LoopHostOnHost, WhatStillHoldsADeviceIsNamedWhenTheReleaseGivesUp)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    enum class Hold { DeviceOpen, NamespaceKeptOpen, CopyInANamespace, WorkingFolder, StackedDevice };
    for (Hold hold : {Hold::DeviceOpen, Hold::NamespaceKeptOpen, Hold::CopyInANamespace, Hold::WorkingFolder,
                      Hold::StackedDevice}) {
        SCOPED_TRACE(static_cast<int>(hold));
        LoopHost host;
        std::string error;
        Mounted mounted;
        ASSERT_TRUE(mountNew(host, mounted, error)) << error;
        const char* device = mounted.device.c_str();
        const char* dir = mounted.dir.c_str();
        std::optional<Bystander> bystander, alsoIn;
        std::vector<std::string> named;  // what the failure must say
        // And the line of a namespace, with what it must say in any order:
        // another test's pass over the host's namespaces may hold or join
        // it at the same time.
        std::string spaceLine;
        std::vector<std::string> inLine;
        std::vector<pid_t> notIn;  // processes the line must not say are in it
        // Stand-ins of the test's own for another's pass over the namespaces,
        // ended with the bystander.
        std::vector<std::unique_ptr<Bystander>> passes;
        const std::string dm = "kxsnap-loop-held-" + std::to_string(::getpid());
        struct Removed {
            LoopHost& host;
            const std::string& name;
            bool made = false;
            ~Removed()
            {
                if (made)
                    host.run({"dmsetup", "remove", "--noudevsync", name});
            }
        } stacked{host, dm};
        switch (hold) {
        case Hold::DeviceOpen:
            bystander.emplace([&] { return ::open(device, O_RDONLY) >= 0; });
            named = {"has " + mounted.device + " open (descriptor "};
            break;
        case Hold::NamespaceKeptOpen: {
            // The holder's namespace outlives it, kept by a descriptor.
            const pid_t holder = host.holdInNewNamespace(false);
            ASSERT_GT(holder, 0);
            const std::string path = "/proc/" + std::to_string(holder) + "/ns/mnt";
            const std::string space = linkOf(path);
            // Passes that keep it and more: named after the one that keeps
            // it alone, though they come first in pid order.
            const pid_t elsewhere = host.holdInNewNamespace(true);
            ASSERT_GT(elsewhere, 0);
            passes = passesOver(path, {"/proc/" + std::to_string(elsewhere) + "/ns/mnt"}, false);
            for (int made = 0; made < 5 && (!bystander || !afterEvery(passes, bystander->pid())); ++made)
                bystander.emplace([&] { return ::open(path.c_str(), O_RDONLY) >= 0; });
            ASSERT_GT(bystander->pid(), 0);
            spaceLine = "mount namespace " + space;
            inLine = {"kept open by ", "process " + std::to_string(bystander->pid()) + " ("};
            // The holder has ended: no process of the test's is in it, though
            // another's pass may be, joining each namespace in turn.
            notIn = {holder, bystander->pid(), ::getpid()};
            for (const auto& pass : passes)
                notIn.push_back(pass->pid());
            break;
        }
        case Hold::CopyInANamespace: {
            bystander.emplace([] {
                return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
            });
            ASSERT_GT(bystander->pid(), 0);
            const std::string path = "/proc/" + std::to_string(bystander->pid()) + "/ns/mnt";
            // Passes in it that keep more namespaces, then one more process
            // in it alone: named before them, though it comes after them in
            // pid order.
            const pid_t elsewhere = host.holdInNewNamespace(true);
            ASSERT_GT(elsewhere, 0);
            passes = passesOver(path, {"/proc/" + std::to_string(elsewhere) + "/ns/mnt", "/proc/self/ns/mnt"}, true);
            for (int made = 0; made < 5 && (!alsoIn || !afterEvery(passes, alsoIn->pid())); ++made)
                alsoIn.emplace([&] {
                    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    return fd >= 0 && ::setns(fd, CLONE_NEWNS) == 0 && ::close(fd) == 0;
                });
            ASSERT_GT(alsoIn->pid(), 0);
            spaceLine = "mount namespace " + linkOf(path);
            inLine = {" mounts it at " + mounted.dir + "; in it: ",
                      "process " + std::to_string(bystander->pid()) + " (",
                      "process " + std::to_string(alsoIn->pid()) + " ("};
            break;
        }
        case Hold::WorkingFolder:
            // The release's unmount finds it busy and detaches it lazily.
            bystander.emplace([&] { return ::chdir(dir) == 0; });
            named = {"has its working folder "};
            break;
        case Hold::StackedDevice:
            if (const std::string why = deviceMapperLacks(); !why.empty()) {
                std::cout << "[ SKIPPED  ] the row of a device stacked on it: " << why << "\n";
                continue;
            }
            ASSERT_EQ(unMount(dir), 0);
            stacked.made = host.run({"dmsetup", "create", "--noudevsync", dm, "--table",
                                     "0 131072 linear " + mounted.device + " 0"},
                                    &error);
            ASSERT_TRUE(stacked.made) << error;
            named = {"the device dm-", " is stacked on it (/sys/block/" + mounted.device.substr(5) + "/holders)"};
            break;
        }
        if (bystander) {
            ASSERT_GT(bystander->pid(), 0);
            named.push_back("process " + std::to_string(bystander->pid()) + " (");
        }
        for (const auto& pass : passes)
            ASSERT_GT(pass->pid(), 0);

        host.setReleaseWait(std::chrono::milliseconds(1000));
        EXPECT_FALSE(host.release(&error));
        EXPECT_NE(error.find("cannot detach " + mounted.device + " (it reads " + mounted.image +
                             ") within 1 s; held by:\n"),
                  std::string::npos)
            << error;
        for (const std::string& name : named)
            EXPECT_NE(error.find(name), std::string::npos) << name << "\n" << error;
        if (!spaceLine.empty()) {
            const size_t at = error.find(spaceLine);
            ASSERT_NE(at, std::string::npos) << spaceLine << "\n" << error;
            const std::string line = error.substr(at, error.find('\n', at) - at);
            for (const std::string& part : inLine)
                EXPECT_NE(line.find(part), std::string::npos) << part << "\n" << error;
            const size_t in = line.find("; in it: ");
            const std::string members =
                in == std::string::npos ? "" : line.substr(in, line.find("; kept open by ", in) - in);
            EXPECT_TRUE(in != std::string::npos || line.find("no process is in it") != std::string::npos) << line;
            for (pid_t pid : notIn)
                EXPECT_EQ(members.find("process " + std::to_string(pid) + " ("), std::string::npos) << line;
        }

        // Let go: the device detaches itself at the last close.
        passes.clear();
        if (alsoIn)
            alsoIn->end();
        if (bystander)
            bystander->end();
        if (stacked.made)
            stacked.made = !host.run({"dmsetup", "remove", "--noudevsync", dm}, &error);
        EXPECT_FALSE(stillReads(mounted.device, mounted.image, 10)) << loopHolders(mounted.device);
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
}

// A test that ends without its release (CTest kills it at its timeout)
// leaves none of its loop devices attached, mounted or not: the kernel
// detaches each at its last close, once the test's namespace and its mounts
// are gone.
TEST(LoopHostOnHost, ATestKilledAnywhereLeavesNoDeviceAttached)
{
    const std::string lacks = loopHostLacks({"mkfs.ext4"}, {"ext4"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    // The child goes on as a test program would, which is safe only where
    // no other thread of ours may hold a lock it needs.
    std::error_code ignored;
    const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task", ignored),
                                       std::filesystem::directory_iterator());
    if (threads != 1)
        GTEST_SKIP() << "the test program runs other threads";
    for (bool mount : {false, true}) {
        SCOPED_TRACE(mount ? "mounted" : "attached");
        LoopHost host;  // the child's folder lies in its folder: released on every way out
        ASSERT_FALSE(host.folder().empty());
        const std::string folder = host.folder();
        // A test program of its own: its own mount namespace, as LoopHost
        // makes one as a program starts, and a host in the parent's folder.
        Bystander test([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::setenv("TMPDIR", folder.c_str(), 1) != 0)
                return false;
            LoopHost* own = new LoopHost;  // never released: the test is killed
            std::string error;
            Mounted mounted;
            if (mount)
                return mountNew(*own, mounted, error);
            const std::string image = own->image("a.img", 1);
            return !own->attach(image, &error).empty();
        });
        ASSERT_GT(test.pid(), 0) << "the child could not attach or mount its image";
        const std::vector<std::string> devices = loopsReadingBelow(folder);
        ASSERT_EQ(devices.size(), 1u);
        // The child's file as the kernel names it (in a chroot, from the
        // root of the child's namespace) and as we do.
        const std::string device = devices[0], named = loopBackingFile(device);
        const std::string image = loopFileBelow(device, folder);
        if (mount) {
            EXPECT_TRUE(mountedIn(test.pid(), std::filesystem::path(image).parent_path().string() + "/m"));
        }

        test.end();  // SIGKILL
        EXPECT_FALSE(stillReads(device, named, 10)) << loopHolders(device);
        std::string error;
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(host.leftovers(), "");
    }
}

// A root process in a mount namespace of its own may mount a file system
// of its own on the test's folder there and attach a file of it at the
// path of one of the test's: the kernel names both devices' files alike.
// The release takes the test's device and leaves the other alone.
TEST(LoopHostOnHost, AnotherNamespacesFileAtTheTestsPathIsNotReleased)
{
    const std::string lacks = loopHostLacks({}, {"tmpfs"});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string image = host.image("a.img", 1), folder = host.folder();
    ASSERT_FALSE(image.empty());
    const std::string device = host.attach(image, &error);
    ASSERT_FALSE(device.empty()) << error;
    // It keeps its device open, set to detach at the last close: it goes
    // when the process ends, however the test ends. Async-signal-safe
    // calls only.
    Bystander other([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("kxsnap-other", folder.c_str(), "tmpfs", 0, "size=2m") != 0)
            return false;
        const int file = ::open(image.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (file < 0 || control < 0 || ::ftruncate(file, 1 << 20) != 0)
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                return false;
            char path[32] = "/dev/loop";
            char digits[16];
            int count = 0;
            do {
                digits[count++] = static_cast<char>('0' + number % 10);
                number /= 10;
            } while (number > 0);
            for (size_t at = std::strlen(path); count > 0; ++at)
                path[at] = digits[--count];
            const int loop = ::open(path, O_RDWR | O_CLOEXEC);
            if (loop < 0)
                continue;
            struct loop_info64 info;
            std::memset(&info, 0, sizeof(info));
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
#ifdef LOOP_CONFIGURE
            // In one step where the kernel can: never attached without the flag.
            struct loop_config config;
            std::memset(&config, 0, sizeof(config));
            config.fd = static_cast<__u32>(file);
            config.info = info;
            if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0)
                return true;
            if (errno == EBUSY) {
                ::close(loop);
                continue;
            }
#endif
            if (::ioctl(loop, LOOP_SET_FD, file) == 0) {
                if (::ioctl(loop, LOOP_SET_STATUS64, &info) == 0)
                    return true;
                ::ioctl(loop, LOOP_CLR_FD, 0);
                return false;
            }
            const int failed = errno;
            ::close(loop);
            if (failed != EBUSY)
                return false;
        }
        return false;
    });
    ASSERT_GT(other.pid(), 0) << "the other namespace could not attach its file";
    // Its device: the one block device it has open.
    std::string others;
    std::error_code ignored;
    const std::string fds = "/proc/" + std::to_string(other.pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
        struct stat status;
        if (::stat(entry.path().c_str(), &status) == 0 && S_ISBLK(status.st_mode))
            others = "/dev/" + std::filesystem::read_symlink("/sys/dev/block/" + std::to_string(major(status.st_rdev)) +
                                                             ":" + std::to_string(minor(status.st_rdev)),
                                                         ignored)
                                   .filename()
                                   .string();
    }
    ASSERT_NE(others, "");
    ASSERT_NE(others, device);
    const std::string named = loopBackingFile(others);
    ASSERT_NE(named.find(image), std::string::npos) << named;
    EXPECT_EQ(loopFileBelow(others, folder), "");
    EXPECT_EQ(loopFileBelow(device, folder), image);

    host.setReleaseWait(std::chrono::milliseconds(1000));
    EXPECT_TRUE(host.release(&error)) << error;
    EXPECT_EQ(error.find(others), std::string::npos) << error;
    EXPECT_EQ(host.leftovers(), "");
    EXPECT_NE(loopBackingFile(device), image);
    // Still attached; the removal of the test's folder took the other's
    // mount on it away, so the kernel names its file from a detached mount.
    EXPECT_NE(loopBackingFile(others), "");
}

// A device attached to a_image as code under test attaches one: not held
// open, not set to detach itself. "" where it could not be.
std::string attachedUnheld(const std::string& a_image)
{
    const int file = ::open(a_image.c_str(), O_RDWR | O_CLOEXEC);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    std::string device;
    for (int attempt = 0; attempt < 100 && file >= 0 && control >= 0 && device.empty(); ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        const std::string candidate = "/dev/loop" + std::to_string(number);
        const int loop = ::open(candidate.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            continue;
        const bool attached = ::ioctl(loop, LOOP_SET_FD, file) == 0;
        const int failed = errno;
        ::close(loop);
        if (attached)
            device = candidate;
        else if (failed != EBUSY)
            break;
    }
    if (file >= 0)
        ::close(file);
    if (control >= 0)
        ::close(control);
    return device;
}

// A file removed while a device reads it is judged by the file system it
// lay on: the test's own is released; another test's beside it, in a
// folder of the same file system that holds the test's path after its own
// (as a chroot of its there would), is not, and the release names it
// nowhere.
TEST(LoopHostOnHost, ARemovedFileIsReleasedOnlyWhereItWasTheTests)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    for (bool ours : {true, false}) {
        SCOPED_TRACE(ours ? "the test's own" : "another test's below a copy of the test's path");
        LoopHost host, other;
        std::string error;
        ASSERT_FALSE(host.folder().empty() || other.folder().empty());
        std::error_code made;
        std::filesystem::create_directories(other.folder() + host.folder(), made);
        ASSERT_FALSE(made) << made.message();
        const std::string image = ours ? host.image("a.img", 1) : other.image(host.folder().substr(1) + "/a.img", 1);
        ASSERT_FALSE(image.empty());
        const std::string device = ours ? attachedUnheld(image) : other.attach(image, &error);
        ASSERT_FALSE(device.empty()) << error;
        // Ours is detached on every way out where the release left it, while
        // it still reads that file (the number may be another's by then);
        // the other's release detaches its own.
        struct stat file;
        ASSERT_EQ(::stat(image.c_str(), &file), 0) << std::strerror(errno);
        struct Detached {
            std::string device;
            struct stat file;
            ~Detached()
            {
                const int fd = device.empty() ? -1 : ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
                struct loop_info64 info;
                if (fd >= 0 && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0 && info.lo_inode == file.st_ino &&
                    makedev(static_cast<unsigned>((info.lo_device & 0xfff00) >> 8),
                            static_cast<unsigned>((info.lo_device & 0xff) | ((info.lo_device >> 12) & 0xfff00))) ==
                        file.st_dev)
                    ::ioctl(fd, LOOP_CLR_FD, 0);
                if (fd >= 0)
                    ::close(fd);
            }
        } detached{ours ? device : "", file};
        ASSERT_EQ(::unlink(image.c_str()), 0) << std::strerror(errno);
        ASSERT_EQ(loopBackingFile(device), image + " (deleted)");
        EXPECT_EQ(loopFileBelow(device, host.folder()), ours ? image : "");

        host.setReleaseWait(std::chrono::milliseconds(1000));
        EXPECT_TRUE(host.release(&error)) << error;
        EXPECT_EQ(error.find(device), std::string::npos) << error;
        EXPECT_EQ(host.leftovers(), "");
        EXPECT_EQ(loopBackingFile(device) == "", ours) << loopBackingFile(device);
        EXPECT_TRUE(other.release(&error)) << error;
    }
}

// Another user's file system may never answer (a stalled or hostile FUSE
// server, an NFS server gone): what holds a device is found asking no file
// system anything, so the release's report never waits on one.
TEST(LoopHostOnHost, WhatHoldsADeviceIsFoundWithoutAskingAnotherFileSystem)
{
    std::string lacks = loopHostLacks({}, {"fuse"});
    if (lacks.empty() && ::access("/dev/fuse", R_OK | W_OK) != 0)
        lacks = "needs /dev/fuse";
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string device = host.attach(host.image("a.img", 1), &error);
    ASSERT_FALSE(device.empty()) << error;
    const std::string dir = host.mountPoint("silent");
    ASSERT_FALSE(dir.empty());
    SilentFileSystem silent(dir);
    ASSERT_TRUE(silent.mounted()) << std::strerror(errno);
    // A process whose working folder, and a file it has open, lie there.
    Bystander sitting([&] { return ::chdir(dir.c_str()) == 0 && ::open(".", O_RDONLY | O_DIRECTORY) >= 0; });
    ASSERT_GT(sitting.pid(), 0);

    const pid_t ours = ::getpid();
    auto askedByUs = [&] {
        for (pid_t thread : silent.askedBy())
            if (std::filesystem::exists("/proc/" + std::to_string(ours) + "/task/" + std::to_string(thread)))
                return true;
        return false;
    };
    auto finding = std::async(std::launch::async, [&] { return loopHolders(device); });
    // Until it is done, or waits on the server (a bound only in case of both).
    for (int waited = 0; waited < 60000 && !askedByUs(); waited += 10)
        if (finding.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
            break;
    const bool asked = askedByUs();
    silent.close();  // a request still waiting fails
    // The walk went on to the end: it names the host's own hold.
    EXPECT_NE(finding.get().find("process " + std::to_string(ours) + " ("), std::string::npos);
    EXPECT_FALSE(asked) << "the holder finder asked the file system of a process's working folder";
}

// A device held many times over (many processes, many descriptors each) is
// named in a few lines, with how many more there are: the report of a
// release stays readable on a busy host.
TEST(LoopHostOnHost, WhatHoldsADeviceIsSaidInAFewLinesHoweverManyHoldIt)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string device = host.attach(host.image("a.img", 1), &error);
    ASSERT_FALSE(device.empty()) << error;
    constexpr int kProcesses = 20, kDescriptors = 30;
    std::vector<std::unique_ptr<Bystander>> holding;
    for (int i = 0; i < kProcesses; ++i) {
        holding.push_back(std::make_unique<Bystander>([&] {
            const int fd = ::open(device.c_str(), O_RDONLY);
            for (int n = 1; fd >= 0 && n < kDescriptors; ++n)
                if (::dup(fd) < 0)
                    return false;
            return fd >= 0;
        }));
        ASSERT_GT(holding.back()->pid(), 0);
    }

    const std::string text = loopHolders(device);
    EXPECT_LE(std::count(text.begin(), text.end(), '\n'), static_cast<std::ptrdiff_t>(kHolderLines)) << text;
    EXPECT_NE(text.find("more processes\n"), std::string::npos) << text;
    // Named in pid order, which need not be the order they were made in
    // once the host's pids wrap around: the first of them the text names.
    std::string first;
    size_t firstAt = std::string::npos;
    for (const auto& holder : holding) {
        const std::string name = "process " + std::to_string(holder->pid()) + " (";
        const size_t at = text.find(name);
        if (at < firstAt) {
            firstAt = at;
            first = name;
        }
    }
    ASSERT_NE(firstAt, std::string::npos) << text;
    const std::string line = text.substr(text.find(first), text.find('\n', text.find(first)) - text.find(first));
    EXPECT_NE(line.find(" has " + device + " open (descriptor "), std::string::npos) << line;
    const size_t more = line.rfind(" and ");
    ASSERT_NE(more, std::string::npos) << line;
    EXPECT_EQ(line.substr(more), " and " + std::to_string(kDescriptors - 3) + " more") << line;
}

// The host keeps its devices open to the release, read-only: a kernel that
// refuses to mount a device someone has open for writing (booted with
// bdev_allow_write_mounted=0) would refuse every mount of the test's.
TEST(LoopHostOnHost, TheHostKeepsItsDevicesOpenForReadingOnly)
{
    const std::string lacks = loopHostLacks({});
    if (!lacks.empty())
        GTEST_SKIP() << lacks;
    LoopHost host;
    std::string error;
    const std::string device = host.attach(host.image("a.img", 1), &error);
    ASSERT_FALSE(device.empty()) << error;
    int open = 0, writable = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        if (linkOf(entry.path().string()) != device)
            continue;
        ++open;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string field, flags;
        while (info >> field && field != "flags:") {
        }
        info >> flags;
        if ((std::stoi(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY)
            ++writable;
    }
    EXPECT_EQ(open, 1);
    EXPECT_EQ(writable, 0);
}
