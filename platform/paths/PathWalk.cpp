/*
 * Resolves an absolute path part by part, opening each named part relative to the descriptor of
 * the folder above it, and can later open what it reached. walkPath() runs a Walk, which takes
 * parts off a queue and keeps the folders it is inside on a stack: a link's text goes to the front
 * of the queue, and ".." pops the stack. judge() compares owners along the way. finish() turns the
 * top of the stack into the WalkedPath, which openWalked() then opens by name and checks against
 * the recorded status.
 */
#include "platform/paths/PathWalk.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <utility>

WalkFd& WalkFd::operator=(WalkFd&& a_other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &a_other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = a_other.release();
    }
    return *this;
}

WalkFd::~WalkFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int WalkFd::release()
{
    const int fd = m_fd;
    // From here the caller must close the descriptor; the -1 makes the destructor skip it.
    m_fd = -1;
    return fd;
}

std::vector<std::string> pathParts(const std::string& a_path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // For "/a//b/" the empty stretches at the start, between the double slash and at the end have
    // end == start and add nothing, which leaves "a" and "b". Each round moves start past end, so
    // the loop ends even when no slash is left.
    while (start <= a_path.size()) {
        size_t end = a_path.find('/', start);
        if (end == std::string::npos)
            end = a_path.size();
        if (end > start)
            parts.push_back(a_path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

namespace {

constexpr int kMaxLinks = 40;

std::atomic<unsigned long long> s_walks{0};

// An opened object with its resolved path; the status is read from fd itself, so the two describe
// the same object even if the name is reused.
struct Node {
    WalkFd fd;
    std::string path;
    struct stat status;
};

std::string below(const std::string& a_folder, const std::string& a_name)
{
    // The root already ends in a slash, so "/" and "a" give "/a" instead of "//a".
    return a_folder == "/" ? "/" + a_name : a_folder + "/" + a_name;
}

void pushParts(std::deque<std::string>& a_pending, const std::string& a_text)
{
    const std::vector<std::string> parts = pathParts(a_text);
    // The link's parts go ahead of what is still to be walked: with "c" pending, the text "../b"
    // gives "..", "b", "c".
    a_pending.insert(a_pending.begin(), parts.begin(), parts.end());
}

class Walk {
public:
    Walk(const std::string& a_path, const PathWalkOptions& a_options, WalkedPath& a_out, std::string& a_why)
        : m_path(a_path), m_options(a_options), m_out(a_out), m_why(a_why)
    {
    }

    int run();

private:
    bool trusted(const Node& a_node) const
    {
        return a_node.status.st_uid == 0 || (!m_options.rootAlone && a_node.status.st_uid == us()) ||
               unjudged(a_node);
    }
    // A folder where the caller holds its own mount: a link there is not
    // the mount, and "/" is where every absolute link starts.
    bool unjudged(const Node& a_node) const
    {
        return m_options.unjudged && S_ISDIR(a_node.status.st_mode) && a_node.path != "/" &&
               m_options.unjudged->count(a_node.path) != 0;
    }
    // A step from a_from to a_to: refused when a_from's owner is another
    // user who could have steered it to someone else's object.
    int judge(const Node& a_from, const Node& a_to)
    {
        // Run as uid 0, a step from a folder of uid 1000 to an object of uid 1000 passes by the
        // equal owners, while one to an object of uid 0 is refused with EACCES.
        if (!m_options.judgeOwners || trusted(a_from) || a_to.status.st_uid == a_from.status.st_uid ||
            unjudged(a_to))
            return 0;
        return fail(EACCES, a_to.path + " is owned by uid " + std::to_string(a_to.status.st_uid) +
                                ", reached from " + a_from.path + " owned by uid " +
                                std::to_string(a_from.status.st_uid));
    }
    int fail(int a_error, const std::string& a_what)
    {
        m_why = "[" + m_path + "]: " + a_what;
        return a_error;
    }
    // A folder open for reading when asked for and allowed; anything else,
    // a link included, by O_PATH, which opens nothing and waits for nothing.
    int openStep(int a_folder, const char* a_name) const
    {
        if (m_options.readableFolders) {
            const int fd = ::openat(a_folder, a_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // These three errors can mean a non-folder, a link or a folder without read
            // permission, which O_PATH may still open. Others, such as ENOENT, return at once with
            // errno intact for run() to examine.
            if (fd >= 0 || (errno != ENOTDIR && errno != ELOOP && errno != EACCES))
                return fd;
        }
        return ::openat(a_folder, a_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    int openRoot(Node& a_root)
    {
        a_root.fd = WalkFd(openStep(AT_FDCWD, "/"));
        if (!a_root.fd || ::fstat(a_root.fd.get(), &a_root.status) != 0)
            return fail(errno, std::string("/ cannot be opened"));
        a_root.path = "/";
        return 0;
    }
    void passed(PathStep::Kind a_kind, const Node& a_node)
    {
        WalkFd held;
        // A duplicate, because the node's own descriptor stays on the stack to open the next part
        // from.
        if (m_options.holdFolders && a_kind == PathStep::Folder)
            held = WalkFd(::fcntl(a_node.fd.get(), F_DUPFD_CLOEXEC, 0));
        m_out.steps.push_back(PathStep{a_kind, a_node.path, a_node.status, std::move(held)});
    }
    int finish(std::vector<Node>& a_stack);

    const std::string& m_path;
    const PathWalkOptions& m_options;
    WalkedPath& m_out;
    std::string& m_why;
    // Asked only for an object root does not own: a call saved on most walks.
    uid_t us() const
    {
        if (!m_usKnown) {
            m_us = ::geteuid();
            m_usKnown = true;
        }
        return m_us;
    }
    mutable uid_t m_us = 0;
    // A separate flag, since 0 is itself a valid user id; mutable so that the const owner checks
    // can fill the cache.
    mutable bool m_usKnown = false;
    bool m_wantFolder = false;
};

// Take "/a/l/c" where l links to "../b". At l the stack holds "/" and "/a" and the queue becomes
// "..", "b", "c"; ".." pops "/a", and the walk ends at "/b/c".
int Walk::run()
{
    if (m_path.empty() || m_path[0] != '/')
        return fail(EINVAL, "not an absolute path");
    // The bottom entry is "/" and is never popped; the top is the folder the next name is looked
    // up in.
    std::vector<Node> stack(1);
    if (int error = openRoot(stack.front()))
        return error;
    passed(PathStep::Folder, stack.front());

    std::deque<std::string> pending;
    pushParts(pending, m_path);
    int links = 0;
    Node link;            // the link whose target's first object comes next
    // True between following a relative link and judging the first object its text leads to.
    bool steering = false;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        const bool last = pending.empty();
        if (name == "." || name == "..") {
            // At the root ".." stays where it is. Elsewhere the folder left is kept in from, as
            // judge() needs its owner after the pop.
            if (name == ".." && stack.size() > 1) {
                Node from = std::move(stack.back());
                stack.pop_back();
                if (int error = judge(from, stack.back()))
                    return error;
            }
            // A link text that begins with "." or ".." reaches a folder already on the stack, so
            // that folder is the link's first object.
            if (steering) {
                steering = false;
                if (int error = judge(link, stack.back()))
                    return error;
            }
            continue;
        }
        Node next;
        next.path = below(stack.back().path, name);
        next.fd = WalkFd(openStep(stack.back().fd.get(), name.c_str()));
        if (!next.fd) {
            const int error = errno;
            if (error == ENOENT && last && m_options.missingLastOk) {
                // With nothing there yet, judge() has no object owner to compare, so the link's
                // owner alone decides. a_out.object stays empty, which marks the part as missing.
                if (steering && !trusted(link))
                    return fail(EACCES, next.path + " would be made through " + link.path + " owned by uid " +
                                            std::to_string(link.status.st_uid));
                m_out.path = next.path;
                m_out.name = name;
                m_out.folder = std::move(stack.back().fd);
                return 0;
            }
            return fail(error, next.path + (error == ENOENT ? " does not exist" : " cannot be opened"));
        }
        if (::fstat(next.fd.get(), &next.status) != 0)
            return fail(errno, next.path + " cannot be read");
        if (int error = judge(stack.back(), next))
            return error;
        // The object was judged as a step from its folder; as the first one behind a link it is
        // also judged as a step from that link.
        if (steering) {
            steering = false;
            if (int error = judge(link, next))
                return error;
        }
        if (S_ISLNK(next.status.st_mode) && (!last || m_options.followLast)) {
            const uid_t owner = next.status.st_uid;
            // A link owned by root passes whatever linkOwner is set to.
            if (m_options.linkOwner != PathWalkOptions::kAnyLinkOwner && owner != 0 && owner != m_options.linkOwner)
                return fail(EACCES, next.path + " is a link of uid " + std::to_string(owner) + ", not followed");
            // The 40th link is still followed and the 41st fails, which also ends a loop of links.
            if (++links > kMaxLinks)
                return fail(ELOOP, "more than " + std::to_string(kMaxLinks) + " links");
            // Links of /proc and the like report no size.
            const size_t room = std::max<size_t>(static_cast<size_t>(next.status.st_size), PATH_MAX);
            std::string target(room + 1, '\0');
            // The empty name reads the link the descriptor holds, so the text belongs to the
            // object just judged. The buffer has one byte to spare: a result that fills it may be
            // cut short and is refused with EAGAIN.
            const ssize_t size = ::readlinkat(next.fd.get(), "", &target[0], target.size());
            if (size < 0 || static_cast<size_t>(size) >= target.size())
                return fail(size < 0 ? errno : EAGAIN, next.path + " cannot be read as a link");
            target.resize(static_cast<size_t>(size));
            if (target.empty())
                return fail(ENOENT, next.path + " is an empty link");
            passed(PathStep::Link, next);
            // A last link's "dir/" names a folder, as the path's own "dir/"
            // does; one followed by more parts must reach a folder anyway.
            if (pending.empty() && target.back() == '/')
                m_wantFolder = true;
            link = std::move(next);
            if (target[0] == '/') {
                // An absolute target starts over from "/", so the root is the link's first object
                // and is judged here; steering stays false.
                stack.resize(1);
                if (int error = judge(link, stack.front()))
                    return error;
                passed(PathStep::Folder, stack.front());
            } else {
                steering = true;
            }
            pushParts(pending, target);
            if (pending.empty() && steering) {  // a target of "." parts alone
                steering = false;
                if (int error = judge(link, stack.back()))
                    return error;
            }
            continue;
        }
        if (!last && !S_ISDIR(next.status.st_mode))
            return fail(ENOTDIR, next.path + " is not a folder");
        // The last object is not a step: "/a/b" records "/" and "/a", and b is reported through
        // a_out.object.
        if (!last)
            passed(PathStep::Folder, next);
        stack.push_back(std::move(next));
    }
    return finish(stack);
}

int Walk::finish(std::vector<Node>& a_stack)
{
    Node& object = a_stack.back();
    // "file/" names a folder, as the kernel reads it.
    if (((m_path.size() > 1 && m_path.back() == '/') || m_wantFolder) && !S_ISDIR(object.status.st_mode))
        return fail(ENOTDIR, object.path + " is not a folder");
    m_out.path = object.path;
    m_out.status = object.status;
    // A lone entry means the path resolved to "/", which has no parent on the stack. It is opened
    // again because its one descriptor goes to m_out.object.
    if (a_stack.size() == 1) {
        m_out.name = "/";
        m_out.folder = WalkFd(openStep(AT_FDCWD, "/"));
        if (!m_out.folder)
            return fail(errno, "/ cannot be opened");
    } else {
        m_out.name = object.path.substr(object.path.find_last_of('/') + 1);
        // The entry under the top is the folder the object was opened from.
        m_out.folder = std::move(a_stack[a_stack.size() - 2].fd);
    }
    m_out.object = std::move(object.fd);
    return 0;
}

} // namespace

int walkPath(const std::string& a_path, const PathWalkOptions& a_options, WalkedPath& a_out, std::string& a_why)
{
    // Both outputs are reset before a_path is read, so a_path must not refer to a_why or to a
    // string inside a_out.
    a_out = WalkedPath();
    a_why.clear();
    // Counted before the walk, so failed ones are included. Relaxed order is enough, as no other
    // data depends on the counter.
    s_walks.fetch_add(1, std::memory_order_relaxed);
    const int error = Walk(a_path, a_options, a_out, a_why).run();
    if (error != 0) {
        // Drops the steps and descriptors gathered before the failure, so callers see either a
        // full result or an empty one.
        a_out = WalkedPath();
        if (a_why.empty())
            a_why = "[" + a_path + "] cannot be walked";
    }
    return error;
}

int openWalked(const WalkedPath& a_walked, int a_flags, mode_t a_mode)
{
    if (!a_walked.folder) {
        errno = EBADF;
        return -1;
    }
    const int fd = ::openat(a_walked.folder.get(), a_walked.name.c_str(), a_flags | O_NOFOLLOW | O_CLOEXEC, a_mode);
    // Without a walked object there is no recorded status to compare, so a newly made file is
    // returned as it is.
    if (fd < 0 || !a_walked.object)
        return fd;
    struct stat status;
    // The open went by name, and another object may have taken that name since the walk; device
    // and inode tell them apart.
    if (::fstat(fd, &status) != 0 || status.st_dev != a_walked.status.st_dev ||
        status.st_ino != a_walked.status.st_ino) {
        ::close(fd);
        // Set after the close, which could change errno itself.
        errno = ESTALE;
        return -1;
    }
    return fd;
}

unsigned long long pathWalksBegun() { return s_walks.load(std::memory_order_relaxed); }
