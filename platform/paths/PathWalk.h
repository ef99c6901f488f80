#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <unordered_set>
#include <vector>

// An owned file descriptor, closed when it goes.
class WalkFd {
public:
    WalkFd() = default;
    explicit WalkFd(int a_fd) : m_fd(a_fd) {}
    WalkFd(WalkFd&& a_other) noexcept : m_fd(a_other.release()) {}
    WalkFd& operator=(WalkFd&& a_other) noexcept;
    WalkFd(const WalkFd&) = delete;
    WalkFd& operator=(const WalkFd&) = delete;
    ~WalkFd();
    int get() const { return m_fd; }
    int release();
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// One object the walk met on its way.
struct PathStep {
    enum Kind {
        Folder,  // a folder it went through ("/" first)
        Link,    // a link it followed
    };
    Kind kind;
    std::string path;  // where it lies, the folders above it resolved
    struct stat status;
    WalkFd held;       // a folder's own descriptor, with PathWalkOptions::holdFolders
};

// Whether two statuses name one object: its device and inode.
inline bool sameObject(const struct stat& a_one, const struct stat& a_other)
{
    return a_one.st_dev == a_other.st_dev && a_one.st_ino == a_other.st_ino;
}

// What a walk reached.
struct WalkedPath {
    std::string path;            // resolved: no link, "." or ".." left
    WalkFd folder;               // descriptor of the folder holding the object (O_PATH unless readableFolders)
    std::string name;            // its name there ("/" for the root)
    WalkFd object;               // O_PATH descriptor of the object (readableFolders: a folder's open for
                                 // reading); none when it does not exist yet
    struct stat status{};        // the object's, when it exists
    std::vector<PathStep> steps; // in the order met
};

struct PathWalkOptions {
    // A link as the last part is followed; false: the link is the object.
    bool followLast = true;
    // A missing last part yields its folder and name (for making it there).
    bool missingLastOk = false;
    // Resolved paths a step onto which is not judged: mounts the caller
    // holds as its own, whatever their root folder's owner. Only a folder
    // there counts, and never "/". The caller's set, looked up in place:
    // it outlives the walk.
    const std::unordered_set<std::string>* unjudged = nullptr;
    // Folders are held open for reading (O_RDONLY|O_DIRECTORY) where they
    // can be, O_PATH otherwise: their ACL is then read with one call, and
    // they can be listed.
    bool readableFolders = false;
    // Each folder step keeps a descriptor of its folder (PathStep::held,
    // O_PATH unless readableFolders), so that the folders above the object
    // can be looked at as the walk met them, not by their path again.
    bool holdFolders = false;
    // false: no step is refused for its owners, for a walk whose object is
    // only compared with one the caller holds; nothing may be opened, made
    // or removed through such a walk, but a folder made where the path
    // itself leads (recursiveMkdir), which gets nothing from root that
    // mkdir by that path would not give unless the trust rule's folder rule
    // (workFolderFault) holds on the walk.
    bool judgeOwners = true;
    // A link is followed only where root or this user owns it (kAnyLinkOwner:
    // any link), whatever judgeOwners says: where folders of any owner are
    // walked only to compare, only those links steer the walk (a rename of a
    // folder on the way can still lead it to another file system).
    static constexpr uid_t kAnyLinkOwner = static_cast<uid_t>(-1);
    uid_t linkOwner = kAnyLinkOwner;
    // The owner rule trusts root alone, as a walk of root's judges, whoever
    // runs this one: a user's folder or link leads from itself only to that
    // user's objects.
    bool rootAlone = false;
};

// Resolves the absolute path a_path component by component from "/" with
// O_PATH|O_NOFOLLOW, following links itself (at most 40, ".." one folder
// up), and refuses an unsafe step: from a folder or a followed link owned
// by neither root nor this process's effective user to an object of any
// other owner (the link's first object is "/" when its target is absolute).
// So another user's folders and links reach only that user's own objects,
// and what the caller then opens or removes through a_out is what was
// judged. 0, or an error number with a_why naming the path and the step:
// EACCES for an unsafe step, ENOENT, ENOTDIR, ELOOP, EINVAL (relative).
int walkPath(const std::string& a_path, const PathWalkOptions& a_options, WalkedPath& a_out, std::string& a_why);

// The parts of a path or a link's text between its slashes, empty ones
// dropped ("." and ".." kept).
std::vector<std::string> pathParts(const std::string& a_path);

// How many walks this process has begun (benchmarks count them).
unsigned long long pathWalksBegun();

// Opens the walked object (or makes it, with O_CREAT and a missing last
// part) in its folder with O_NOFOLLOW|O_CLOEXEC added; an existing object
// must still be the one walked. The descriptor, or -1 with errno set.
int openWalked(const WalkedPath& a_walked, int a_flags, mode_t a_mode = 0);
