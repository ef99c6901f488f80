#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A program that links this file runs, when root, in a mount namespace of
// its own, made as it starts (before any thread) with private propagation:
// a namespace that another process makes meanwhile copies none of the
// test's mounts, which would keep a file system alive after the test
// unmounts it and hold its loop device. The copies of other tests' mounts
// (below their kxsnap- folders in the temporary folder) are detached from it
// for the same reason. Why it could not be made, or "" once it is.
std::string ownMountNamespaceLacks();

// What a test of the real host lacks among root, a mount namespace of its
// own, /dev/loop-control, the programs a_tools and the kernel file systems
// a_fileSystems: a message naming the first missing one, or "" when nothing
// is missing.
std::string loopHostLacks(const std::vector<std::string>& a_tools,
                          const std::vector<std::string>& a_fileSystems = {});

// The file a loop device reads ("" when it is detached), as the kernel names it.
std::string loopBackingFile(const std::string& a_device);
// The file below a_folder a loop device reads, as this process names it,
// where the device reads the file at that path as this process sees it (by
// device and inode; one removed since, named from our root, by the file
// system of the nearest folder of its path still standing): the kernel
// names a file opened in another mount namespace from that namespace's
// root, which in a chroot puts the chroot's folder before the path, and
// another namespace may have another file at the same path. "" where it
// reads no file of a_folder.
std::string loopFileBelow(const std::string& a_device, const std::string& a_folder);
// The folders mounted on or below a_folder, most recent first.
std::vector<std::string> mountsBelow(const std::string& a_folder);

// Images, loop devices, mounts and child processes of one test, in a fresh
// temporary folder. Everything is released by name on every way out (the
// destructor), failures included: children are ended first, then every
// mount below the folder is unmounted, partitions of the loop devices are
// removed and the loop devices detached, with those that the code under
// test attached to files of the folder (judged as loopFileBelow judges
// them). Nothing it did not make is touched, and other tests may do the
// same at the same time.
//
// The host keeps each loop device it attached open (read-only) until the
// release, set to detach itself at its last close: a test that ends without
// its release (killed at its timeout) leaves none attached once nothing
// else holds it. Code under test that detaches such a device (LOOP_CLR_FD)
// leaves it attached until the release.
class LoopHost {
public:
    LoopHost();
    ~LoopHost();
    LoopHost(const LoopHost&) = delete;
    LoopHost& operator=(const LoopHost&) = delete;

    // The temporary folder, links resolved (as the mount table shows it).
    const std::string& folder() const { return m_folder; }

    // A sparse image file of a_mib MiB in the folder; "" on failure.
    std::string image(const std::string& a_name, unsigned a_mib);
    // Runs a program of the test's own set-up on the real host, even while
    // a fake runner stands in; false with the reason in a_error.
    bool run(const std::vector<std::string>& a_argv, std::string* a_error = nullptr, std::string* a_output = nullptr);
    // Attaches an image of the folder as a loop device, trying again while
    // other processes take the free device first; "" with a_error on failure.
    // With a_scanPartitions the kernel reads its partition table.
    std::string attach(const std::string& a_image, std::string* a_error = nullptr, bool a_scanPartitions = false);
    // Reads the partition table of one of its loop devices (partx -a).
    bool addPartitions(const std::string& a_device, std::string* a_error = nullptr);
    // A new empty folder below the temporary folder.
    std::string mountPoint(const std::string& a_name);
    // A child process whose working folder is a_dir, which keeps a mount
    // there busy until endChild or the release; -1 on failure.
    pid_t holdOpen(const std::string& a_dir);
    // A child process in a new mount namespace, with private propagation,
    // until endChild or the release. Made from the test's own namespace
    // (a_fromStart false), it holds a copy of every mount of the test's and
    // keeps their file systems alive after the test unmounts them; made from
    // the namespace the program started in, it stands for another process of
    // the host. -1 on failure.
    pid_t holdInNewNamespace(bool a_fromStart);
    // A child process of the user a_uid (group a_gid, no others) in a user
    // and mount namespace of its own, made from the test's namespace with
    // `unshare -U -m --propagation private` as any user of a stock host may:
    // it holds copies of the test's mounts. Returns once the namespace is
    // made; -1 when it could not be (the host lets no unprivileged user make
    // a user namespace, or lacks unshare). Ended as endChild and the release
    // end the others, and with the test.
    pid_t holdAsUserInNewNamespace(uid_t a_uid, gid_t a_gid);
    // The same made by the child itself, which then changes its root to
    // a_root, a folder of a_uid's own, as it may in its own user namespace:
    // its own mountinfo shows nothing outside that folder. -1 when it could
    // not be made.
    pid_t holdAsUserInNewNamespace(uid_t a_uid, gid_t a_gid, const std::string& a_root);
    // The same made by the child itself, which then mounts a tmpfs of its
    // own on its namespace's "/" and keeps its root folder below it: a
    // thread that joins the namespace starts on that tmpfs and sees nothing
    // below it. -1 when it could not be made.
    pid_t holdAsUserBelowACoveredRoot(uid_t a_uid, gid_t a_gid);
    // The same made by the child itself, which then copies the mounts at
    // a_dir (a mount of the test's, with folders "at" and "old" a_uid may
    // use) detached, makes a second mount namespace, attaches the copy on
    // its "at" and makes it its root, the old root going to "old": the root
    // of that namespace is a mount older than the namespace. -1 when it
    // could not be made.
    pid_t holdAsUserOnAnOlderRoot(uid_t a_uid, gid_t a_gid, const std::string& a_dir);
    // The same, which then mounts a tmpfs of its own on that root, and moves
    // its root onto it: a thread that joins the namespace sees that tmpfs
    // alone, and the mount calls find no root to list from. -1 when it could
    // not be made.
    pid_t holdAsUserOnACoveredOlderRoot(uid_t a_uid, gid_t a_gid, const std::string& a_dir);
    // A child process in a new mount namespace made from the test's own
    // (a_from 0), or from that of the child a_from, with the propagation of
    // every mount of it then set to a_propagation (MS_SLAVE, MS_SHARED,
    // MS_PRIVATE), until endChild or the release. -1 on failure.
    pid_t holdWithPropagation(unsigned long a_propagation, pid_t a_from = 0);
    // A child of user a_uid in a user and mount namespace of its own made
    // from the test's, its mounts as the kernel copies them there: the
    // shared ones slaves, every one locked to its parent. Its root folder is
    // the namespace's (the kernel makes no user namespace in a chroot, so
    // the child first joins the test's namespace, which leaves it). -1 on
    // failure.
    pid_t holdAsUserWithCopiedPropagation(uid_t a_uid, gid_t a_gid);
    // Where a child of keepInAThread holds its descriptor.
    enum class KeptBy {
        SharedTable,  // in the table its threads share, its first thread ended
        OwnTable,     // in a second thread's own table (made without CLONE_FILES), the first's copy closed
    };
    // A child process of the user a_uid (group a_gid, no others), outside
    // the mount namespace of the child a_of, that keeps that namespace by a
    // descriptor only a second thread of it holds, as a_by says: its
    // /proc/<pid>/fd lists none. Returns once it is so; -1 on failure.
    // Ended as the others.
    pid_t keepInAThread(pid_t a_of, uid_t a_uid, gid_t a_gid, KeptBy a_by);
    // Runs a program of the test's set-up in the mount namespace of its
    // child a_pid (nsenter), from the child's root and working folders, so
    // that a path of the test's means there what it means to the test (in
    // a chroot too); false with the reason in a_error.
    bool runIn(pid_t a_pid, const std::vector<std::string>& a_argv, std::string* a_error = nullptr);
    void endChild(pid_t a_pid);

    // Releases everything and removes the folder; the destructor calls it.
    // A device that another process still holds (a namespace it kept with a
    // copy of a mount, a probe) detaches at its last close: the release
    // waits for that, up to the release wait, and then says in a_error what
    // could not be released, naming what still holds each device. A device
    // left so stays the host's, for a later release.
    bool release(std::string* a_error = nullptr);
    // How long the release waits for the last close of the devices; a
    // minute unless a test sets it.
    void setReleaseWait(std::chrono::milliseconds a_wait) { m_releaseWait = a_wait; }
    // What is left of this test's mounts and loop devices, one a line.
    std::string leftovers() const;

private:
    // A loop device and the file it reads, by path (as the test names it)
    // and by the file's device and inode: its number may be taken by
    // another test's device as soon as it is detached. fd: the host's
    // descriptor of a device it attached, open until the release.
    struct Loop {
        std::string device, image;
        dev_t fileDevice = 0;
        ino_t fileInode = 0;
        int fd = -1;
    };
    // Forks a child that runs a_setUp (async-signal-safe calls only), says
    // whether it went well and waits to be killed; it dies with the test.
    pid_t startChild(bool (*a_setUp)(const void*), const void* a_argument);
    // A user's namespace made by the child itself, which then hides what it
    // holds as a_hide says.
    struct Hiding;
    pid_t holdAsUserOutOfSight(uid_t a_uid, gid_t a_gid, const Hiding& a_hide);
    bool ownsLoop(const Loop& a_loop) const;
    // Detaches a device of the host's at once where nothing else has it
    // open, else at its last close, and lets go of the host's descriptor;
    // false where it should be asked again.
    bool detachAtLastClose(Loop& a_loop);
    // Its own loop devices and the others that read a file of the folder.
    std::vector<Loop> loopsOfFolder() const;

    std::string m_folder;
    std::vector<Loop> m_loops;
    std::vector<pid_t> m_children;
    std::chrono::milliseconds m_releaseWait{60000};
    bool m_waitedOut = false;  // the last release gave up on a device
};
