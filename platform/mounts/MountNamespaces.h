#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A mount namespace held open through the link of one of its threads: it
// cannot go away, nor its name be taken by another, while it is open.
struct OpenSpace {
    std::string name;  // what the link gave, "mnt:[<inode>]"
    int fd = -1;
    uint64_t id = 0;   // the kernel's namespace id for the mount calls; 0 where it gives none
    // The kernel's count of its mounts, its own root mount left out, as the
    // kernel's list gave it (nextSpace); 0 otherwise.
    size_t counted = 0;
    // The id (mountinfo's) of the mount the thread's root folder lies on; 0
    // where it is not known. A mount on the namespace's "/" hides that
    // folder, and all below it, from a reader that joins the namespace.
    uint64_t root = 0;
};

// The most one reading of a namespace's mount table may take: its text
// (mountinfo, read by the join or through a process) or one path the mount
// calls give. A table's text grows with the square of the depth to which its
// mounts nest, which any user may choose in a namespace of their own (about
// 50 MB at 5,000): a larger one is not read whole. A pass holds at most one
// such reading per reading thread, and of a table it has judged keeps only a
// few numbers per mount.
constexpr size_t kMountTableBound = 16 * 1024 * 1024;

// A namespace's mountinfo as a thread of ours that joined it reads it: 0 and
// where the table lies in the JoinedText; EFBIG for a table larger than the
// text's bound, ENOBUFS for one that did not fit after those before it
// (nothing of either is kept); or the error of the join (not root, a
// namespace outside ours, a seccomp filter).
struct JoinedTable {
    int error = 0;
    size_t start = 0;
    size_t size = 0;
};

// The text the join road reads, where the reading thread wrote it: a
// buffer that only the kernel grows (mmap), as that thread may not call
// malloc, up to a bound. Kept for a whole pass, so its pages are touched
// once.
class JoinedText {
public:
    explicit JoinedText(size_t a_bound = kMountTableBound) : m_limit(a_bound + 1) {}
    ~JoinedText();
    JoinedText(const JoinedText&) = delete;
    JoinedText& operator=(const JoinedText&) = delete;

    // Appends one table, read by a_read(buffer, size) (the bytes read, 0 at
    // its end, -1 with errno) into the room left; calls nothing that may
    // allocate. Where the table would take the text past its bound: EFBIG
    // when it is the first, else ENOBUFS; a table not read whole leaves
    // nothing behind.
    template <class Read>
    JoinedTable append(Read&& a_read)
    {
        JoinedTable table;
        table.start = m_used;
        for (;;) {
            if (m_used == m_limit) {
                table.error = table.start == 0 ? EFBIG : ENOBUFS;
                break;
            }
            if (!room()) {
                table.error = ENOMEM;
                break;
            }
            const long got = static_cast<long>(a_read(m_data + m_used, m_capacity - m_used));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                table.error = got < 0 ? errno : 0;
                break;
            }
            m_used += static_cast<size_t>(got);
        }
        if (table.error != 0)
            m_used = table.start;
        table.size = m_used - table.start;
        return table;
    }
    size_t used() const { return m_used; }
    void clear() { m_used = 0; }
    std::string_view text(size_t a_start, size_t a_size) const { return {m_data + a_start, a_size}; }

private:
    // Room for at least one more byte, below the bound; false when the
    // buffer cannot grow. It may move; offsets into it stay.
    bool room();

    char* m_data = nullptr;
    size_t m_used = 0;
    size_t m_capacity = 0;
    size_t m_limit;
};

// A descriptor of a mount namespace that a thread holds: its number and
// the name its link gave when its table was read.
struct SpaceDescriptor {
    int fd = -1;
    std::string name;  // "mnt:[<inode>]"
};

// What the mount calls (listmount, statmount) give of one mount. The root,
// mount point and propagate_from are asked for only with a_details.
struct MountFacts {
    uint64_t id = 0;
    uint64_t parent = 0;
    unsigned major = 0;
    unsigned minor = 0;
    int shared = 0;  // peer groups, 0 where there is none
    int master = 0;
    int propagateFrom = 0;
    std::string root;
    std::string mountPoint;
};

// What /proc and the kernel show of the host's processes and of the mount
// namespaces they are in.
class ProcessMounts {
public:
    // How another namespace is read whole, from its own root whatever root
    // its processes chose: by a thread of ours that joins it and reads its
    // mountinfo, or by the mount calls (Linux 6.8, with a namespace id from
    // 6.11). Where neither may be used, a namespace is read as its processes
    // show it (ProcessTables): below each process's own root only. Where the
    // kernel lists the namespaces and counts their mounts, the road is the
    // one taken first (but the join for a large namespace whose newest mount
    // is stacked on its parent), the other where a reading falls short of
    // the count.
    enum class Road { Join, MountCalls, ProcessTables };

    virtual ~ProcessMounts() = default;
    // The ids /proc lists; false, errno saying why, when it cannot be
    // listed whole.
    virtual bool processes(std::vector<pid_t>& a_pids) = 0;
    // The threads of a process that has more than one (the link count of
    // /proc/<pid>/task tells), its first among them; none for a process of
    // one thread. 0 or an error number.
    virtual int threads(pid_t a_pid, std::vector<pid_t>& a_tids) = 0;
    // What /proc/<pid>/task/<tid>/ns/mnt links to (a_tid 0: the process's
    // first thread; a_pid 0: the calling thread). 0, or an error number: a
    // process that has ended, and a zombie, which the kernel shows in no
    // namespace, answer ENOENT or ESRCH.
    virtual int mountNamespace(pid_t a_pid, pid_t a_tid, std::string& a_namespace) = 0;
    // The whole of that thread's mountinfo: the mounts below its own root.
    // 0 or an error number: EFBIG where another process's is larger than
    // kMountTableBound, which is not read on (ours, a_pid 0, is read whole).
    virtual int mountInfo(pid_t a_pid, pid_t a_tid, std::string& a_text) = 0;
    // Another process's the same, read into a_text (cleared first) where
    // a_table says; EFBIG where it is larger than the text's bound. The host
    // reads it there, so that a reading takes no more than that room, a few
    // KiB a read, asking a_goOn between the reads: a table of mounts stacked
    // on one folder costs the kernel seconds for a few MB. ECANCELED where
    // a_goOn answered false, nothing of the table kept. By default a copy of
    // mountInfo's.
    virtual int readMountInfo(pid_t a_pid, pid_t a_tid, JoinedText& a_text, JoinedTable& a_table,
                              const std::function<bool()>& a_goOn);
    // The kernel's id of the namespace that thread is in now, which no other
    // namespace is ever given (its number, the link's inode, is given again
    // once it has ended). 0 or an error number; by default ENOSYS: not told.
    virtual int mountNamespaceId(pid_t a_pid, pid_t a_tid, uint64_t& a_id);
    // The real user id /proc/<pid>/status gives. 0 or an error number.
    virtual int owner(pid_t a_pid, uid_t& a_uid) = 0;
    // Who a process runs as, as its folder in /proc shows it (its effective
    // user; root where it may not be looked into): cheaper than owner, for
    // the order of a lookup, never to name. 0 or an error number; by
    // default owner's.
    virtual int processUser(pid_t a_pid, uid_t& a_uid);

    virtual Road road() = 0;
    // Whether a_road may be taken here (the mount calls need a namespace id).
    virtual bool offers(Road a_road) = 0;

    // Whether the kernel lists every mount namespace to us and counts the
    // mounts of each (Linux 6.12; all of them only to a process with
    // CAP_SYS_ADMIN in the host's user namespace).
    virtual bool listsSpaces() = 0;
    // The namespace after a_from in the kernel's list (a_previous: before
    // it), opened, with its id and count. 0; ENOENT past either end; EMFILE
    // or ENFILE where no descriptor is left; else the error.
    virtual int nextSpace(const OpenSpace& a_from, bool a_previous, OpenSpace& a_next) = 0;
    // The kernel's count of a namespace's mounts now, its root mount left
    // out. 0 or an error number.
    virtual int countMounts(const OpenSpace& a_space, size_t& a_count) = 0;
    // Who made the user namespace that owns a namespace (0: the host's own).
    // 0 or an error number.
    virtual int spaceOwner(const OpenSpace& a_space, uid_t& a_uid) = 0;
    // Opens the namespace a thread's link leads to now (a_pid 0: the calling
    // thread's). 0 or an error number: ENOENT or ESRCH where the thread has
    // ended, EMFILE or ENFILE where no descriptor is left.
    virtual int openSpace(pid_t a_pid, pid_t a_tid, OpenSpace& a_space) = 0;
    virtual void closeSpace(OpenSpace& a_space) = 0;
    // A descriptor of nothing, held as room for a later reading until
    // letGoSpare. 0, or EMFILE or ENFILE where no descriptor is left.
    virtual int holdSpare(int& a_spare) = 0;
    virtual void letGoSpare(int a_spare) = 0;
    // The join road: one table per space, in their order, appended to a_text
    // (JoinedText::append). After a table that answers ENOBUFS none is
    // joined: they answer ENOBUFS too, to be read once the text is cleared.
    virtual void readJoined(const std::vector<const OpenSpace*>& a_spaces, std::vector<JoinedTable>& a_tables,
                            JoinedText& a_text) = 0;
    // The newest mount the kernel lists in a namespace (listmount in
    // reverse, Linux 6.14), for a look before the namespace is read. 0 or an
    // error number (EINVAL where the kernel cannot list in reverse).
    virtual int lastMount(const OpenSpace& a_space, uint64_t& a_id);
    // The mount-call road: the mounts of a namespace below a_below (0: from
    // the root the kernel chooses, the namespace's "/"), and what the kernel
    // gives of one. 0 or an error number (ENOENT: the mount or the namespace
    // has gone since, or the kernel finds no root to list from; EOVERFLOW:
    // its paths take more than kMountTableBound).
    virtual int listMounts(const OpenSpace& a_space, uint64_t a_below, std::vector<uint64_t>& a_ids) = 0;
    virtual int statMount(const OpenSpace& a_space, uint64_t a_id, bool a_details, MountFacts& a_facts) = 0;
    // The mount namespaces a thread holds open by a descriptor, each
    // descriptor's number and the name its link gives ("mnt:[<inode>]"),
    // from one walk of /proc/<pid>/task/<tid>/fd (a_tid 0: /proc/<pid>/fd,
    // the first thread's, which lists nothing once that thread has ended,
    // though the others run on). 0 or an error number; ECANCELED where
    // a_goOn, asked now and then as they are read (a process may hold a
    // million), answered false.
    virtual int spaceDescriptors(pid_t a_pid, pid_t a_tid, std::vector<SpaceDescriptor>& a_found,
                                 const std::function<bool()>& a_goOn);
    // The kernel's id of the namespace that thread's descriptor a_held.fd
    // holds, read through that descriptor alone, where it still holds the
    // one a_held.name names. 0; ENOENT where it is closed, or holds another
    // now; ENOSYS where not told (by default, and where the /proc in use
    // is not of our PID namespace).
    virtual int descriptorSpaceId(pid_t a_pid, pid_t a_tid, const SpaceDescriptor& a_held, uint64_t& a_id);
    // What that thread's descriptor a_fd links to now, read alone (a
    // kernel that gives no id tells a namespace by its name only). 0, or
    // an error number: ENOENT where it is closed; by default ENOSYS.
    virtual int descriptorLink(pid_t a_pid, pid_t a_tid, int a_fd, std::string& a_name);
    // Whether two threads of a process (a_tid, a_other; 0: the first) hold
    // one descriptor table, as threads do unless made without CLONE_FILES
    // (or one unshared it): 0 and a_same, or an error number, by default
    // ENOSYS: not told, so that both are read.
    virtual int sameDescriptors(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same);
    // The same of their file-system attributes (root and working folder),
    // which threads share unless made without CLONE_FS or one unshared
    // them: threads that share them are in one mount namespace, as none of
    // them may enter another while they do.
    virtual int sameFileSystem(pid_t a_pid, pid_t a_tid, pid_t a_other, bool& a_same);
    // Why the kernel does not list the namespaces to us, where listsSpaces
    // is false: words for the log ("" where there is nothing to say).
    virtual std::string unlistedBecause();
    // Lets go of what a pass kept open (the host's /proc).
    virtual void endPass() = 0;
};

// The process-wide one: the host's /proc and kernel, unless a test
// installed another.
ProcessMounts& processMounts();
// The host's own, whatever a test installed: for a test's own look at the
// host.
ProcessMounts& hostProcessMounts();

class ScopedProcessMounts {
public:
    explicit ScopedProcessMounts(ProcessMounts& a_mounts);
    ~ScopedProcessMounts();
    ScopedProcessMounts(const ScopedProcessMounts&) = delete;
    ScopedProcessMounts& operator=(const ScopedProcessMounts&) = delete;

private:
    ProcessMounts* m_previous;
};

// The road the host's ProcessMounts takes, for tests of each on the real
// kernel, and whether it uses the kernel's list of namespaces (a_kernelsList
// false: as on a kernel without it). By default the mount calls where the
// kernel has them (the join where they fall short of the kernel's count),
// else the join.
class ScopedNamespaceRoad {
public:
    explicit ScopedNamespaceRoad(ProcessMounts::Road a_road, bool a_kernelsList = true);
    ~ScopedNamespaceRoad();
    ScopedNamespaceRoad(const ScopedNamespaceRoad&) = delete;
    ScopedNamespaceRoad& operator=(const ScopedNamespaceRoad&) = delete;

private:
    int m_previous;
    int m_previousList;
};

// One line of a mountinfo table.
struct MountInfoEntry {
    int id = 0;
    int parent = 0;          // the id of the mount it sits on
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // the folder of the file system mounted
    std::string mountPoint;  // escapes (\040 and the like) read back
    // The peer groups of the optional fields, 0 where a field is absent.
    int shared = 0;
    int master = 0;
    int propagateFrom = 0;
};

// False for a line that is not one of mountinfo's.
bool parseMountInfoLine(const std::string& a_line, MountInfoEntry& a_entry);
// The ids and the device of a line alone, the rest left unread: most lines
// of another namespace's table are of no interest.
bool parseMountInfoHead(std::string_view a_line, int& a_id, int& a_parent, unsigned& a_major, unsigned& a_minor);
// The lines of a table that parse, in its order.
std::vector<MountInfoEntry> parseMountInfo(const std::string& a_text);

// Where a mount sits within the file system of the mount it sits on: that
// mount's root field and the part of the mount point below that mount's
// mount point. The same place whatever root folder the table was read from;
// "" when the mount point is not below its parent's.
std::string placeInParent(const std::string& a_mountPoint, const std::string& a_parentRoot,
                          const std::string& a_parentMountPoint);

// A process whose mount namespace holds a copy of a mount, or the namespace
// itself where no process is in it.
struct MountHolder {
    pid_t pid = 0;       // 0: no process is in the namespace
    uid_t uid = 0;       // the process's user, else who made the namespace's user namespace
    uint64_t space = 0;  // the kernel's id of the namespace where no process is in it
    // Where no process is in it: its name ("mnt:[<inode>]", as the links of
    // /proc name its file) and, as far as /proc shows, what keeps it: a
    // process that holds a descriptor of it (keptAt "") or whose namespace
    // has its file mounted at keptAt: the namespace of its thread
    // keeperThread, where that is not its first thread's (else 0). keeper
    // 0: none found.
    std::string name;
    pid_t keeper = 0;
    uid_t keeperUid = 0;
    std::string keptAt;
    pid_t keeperThread = 0;
    // The lookup ended before it had read all /proc shows (the time it is
    // given ran out, or a stop was asked for): none was found in that time.
    bool lookupCut = false;
    // Then why, and how far it came ("the time given ran out after 412 of
    // 3,050 processes").
    std::string cutAfter;
    // Where no process is in it as far as /proc shows: a process in a
    // namespace of its number, or a descriptor of one, whose id could not
    // be had (EPERM, EMFILE: not a kernel without ids), or a read of /proc
    // that failed (out of descriptors: the listing, a process's link,
    // owner, descriptors or table), so that which processes hold it is not
    // told; which one and why ("" : none such).
    std::string untold;
};

// A namespace that could not be read whole: it may hold any of the judged
// file systems. The mounts seen of those the kernel counts, or that its
// table is larger than kMountTableBound, or that a read of /proc failed.
struct UnreadSpace {
    MountHolder holder;
    uint64_t space = 0;  // the kernel's id of the namespace; 0 where it gives none
    std::string name;    // "mnt:[<inode>]"
    // Of its last reading: the mounts it showed, and the kernel's count
    // before and after it (they differ where its mounts changed meanwhile).
    size_t seen = 0;
    size_t counted = 0;
    size_t countedAfter = 0;
    bool tooLarge = false;
    // Found through /proc: a read of its processes that failed for another
    // reason than their having ended, and why ("the library ran out of
    // descriptors reading /proc (Too many open files)"); holder then names
    // the process it failed for, its user not read. "": none such.
    std::string failed;
};

// One pass over the host's mount namespaces for the mounts about to be
// taken down here. a_own is this thread's mountinfo (as ProcessMounts gives
// it for pid 0), a_taken the ids in it of the mounts our unmounts take down,
// a_judged the file systems that must not stay mounted anywhere, by their
// device number as mountinfo shows it (btrfs: 0:N).
//
// A copy of one in another namespace goes with our unmount only where the
// kernel's propagation takes it down: where it sits where one of a_taken
// sits within its parent's file system, on a mount that receives
// propagation from that mount's parent (a peer, a slave, a slave of a
// slave), whatever the propagation of the copy or of ours, with nothing
// below it that stays (a mount on its root moves down instead). Any other
// copy keeps the file system alive. a_held gets, per device with such a
// copy, the first process found in that namespace, which is still there
// once it was read, or the namespace where no process is in it.
//
// Where the kernel lists the namespaces and counts their mounts, every
// namespace it lists is read, whether or not a process is in it, and a
// reading is whole only when it shows as many mounts as the kernel counts:
// a namespace read short by the road it is read by first (the one
// ProcessMounts takes, but the join for a large namespace whose newest
// mount is stacked on another) is read by the other, a few times over, and
// while its count or readings change, again after growing pauses through
// the library's clock, about two seconds in all for the pass (a signal
// that ends a pause ends the waits); one that no road reads whole goes to
// a_unread. /proc is then walked only to name a holder, and for a namespace
// no process is in, what keeps it (a descriptor, a mount of its file),
// within a second for the pass (HolderLookup: a holder not found in that
// time is said so, and said in a_notes). Elsewhere each namespace other than ours is found through every
// thread and read whole from its own root, once, by the road ProcessMounts
// takes (one the mount calls do not list by the join); where that is
// refused, or a mount on its "/" hides the root folder of the process it
// was opened through from the join, also as its processes show it, said in
// a_notes. On every road a table larger than kMountTableBound goes to
// a_unread, named by the process it was reached through. Namespaces are
// read and judged a few at a time, and what a judgement that must wait for
// the last table keeps is a few numbers per mount it looked at. A mount of
// ours whose parent our own table leaves out (we run below a root folder of
// our own) is placed by our namespace read whole. False, with the reason,
// when neither the kernel nor /proc can tell.
bool mountsHeldElsewhere(const std::vector<MountInfoEntry>& a_own, const std::vector<int>& a_taken,
                         const std::set<dev_t>& a_judged, std::map<dev_t, MountHolder>& a_held,
                         std::vector<UnreadSpace>& a_unread, std::vector<std::string>& a_notes,
                         std::string& a_why);
