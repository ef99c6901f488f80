#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

// Removes a_path with everything in it as CRoDirectory::Remove does, but
// reaches it from "/" through folders only: a link (or anything but a
// folder) on the way fails with ELOOP or ENOTDIR and nothing is removed, so
// a folder swapped for a link after a_path was checked leads nowhere.
// No folder on another mount is entered (EXDEV), nor one whose mount
// cannot be told, nor one swapped in after its mount was read (ESTALE).
// With a_expected, only that object (device and inode) is removed: another
// there since it was checked fails with ESTALE. With a_keep, that object
// (device and inode), wherever it is met below a_path or as a_path, stays
// with the folders that hold it up to a_path, and the rest goes; a_kept
// says whether it was met. a_path is absolute without ".." parts. 0 when
// all that was to go is gone (or was never there), else the error number.
int removeTreeThroughFolders(const std::string& a_path, const struct stat* a_expected = nullptr,
                             const struct stat* a_keep = nullptr, bool* a_kept = nullptr);

// What a removal leaves in place. It is asked of each entry the removal
// meets (a_path's object too, by the path it was met at); an entry it keeps
// stays, with the folders that hold it up to the removed path.
class TreeKeeper {
public:
    virtual ~TreeKeeper() = default;
    // Before anything is done to the entry: a_status is its lstat.
    virtual bool keepEntry(const std::string& a_path, const struct stat& a_status) = 0;
    // A folder the removal would enter, once opened: a_folder holds it
    // open for reading (the object a_status names), a_parent the folder
    // the removal met it in. Not asked of a folder on another mount, which
    // is not entered.
    virtual bool keepFolder(const std::string& a_path, const struct stat& a_status, int a_folder,
                            int a_parent) = 0;
    // What the removal set out to remove and leaves, a_error saying why:
    // another object stood at its name when it was reached (ESTALE; a
    // folder, when a file or link was to go: EISDIR; a file or link, when
    // an emptied folder was to go: ENOTDIR), or a folder held something
    // when it was to go (ENOTEMPTY, EEXIST). a_parent (open; -1
    // where it cannot be reached) and a_name reach what stands there now;
    // a_removed is the status of what the removal met, null where the
    // removed path's check found nothing there.
    virtual void left(const std::string& a_path, int a_parent, const char* a_name, const struct stat* a_removed,
                      int a_error)
    {
        (void)a_path, (void)a_parent, (void)a_name, (void)a_removed, (void)a_error;
    }
    // A folder emptied of all but what was kept, before it is taken away:
    // true keeps it, with the folders that hold it.
    virtual bool keepEmptied(const std::string& a_path, const struct stat& a_status)
    {
        (void)a_path, (void)a_status;
        return false;
    }
    // A look alone: what it could not read of what the removal would meet,
    // each time it meets it: the entry at a_path, a_status where its status
    // was read (null where not), so that one met at two paths (a bind
    // mount of it) is known as one, a_why ("it cannot be listed:
    // Input/output error"). The look goes on through the rest.
    virtual void unread(const std::string& a_path, const struct stat* a_status, const std::string& a_why)
    {
        (void)a_path, (void)a_status, (void)a_why;
    }
    // A look alone: it has read the folder a_status (met at a_path) and all
    // in it that the removal would meet, once it is through.
    virtual void readWhole(const std::string& a_path, const struct stat& a_status) { (void)a_path, (void)a_status; }
};

// removeTreeThroughFolders, keeping what a_keeper keeps.
int removeTreeThroughFolders(const std::string& a_path, const struct stat* a_expected, TreeKeeper& a_keeper);

// Meets the folders removeTreeThroughFolders(a_path, a_expected, a_keeper)
// would enter, in the same order, asking a_keeper the same of each
// (keepEntry, keepFolder; a kept folder is not entered), and removes
// nothing: for a keeper that must judge them all before anything goes.
// An entry the listing tells is no folder is passed over, and so is a
// folder seen on another device or mount, which the removal does not
// enter either. Every entry it could not read is told to a_keeper
// (unread), a folder whose mount cannot be told among them, and the look
// goes on; each folder read whole is told too (readWhole). 0 when it read
// all, else the error of the first entry it could not read.
int lookThroughTree(const std::string& a_path, const struct stat* a_expected, TreeKeeper& a_keeper);

// The order a removal takes a folder's entries in: as the folder lists
// them, unless a test stands in another for its length.
class ListingOrder {
public:
    virtual ~ListingOrder() = default;
    virtual void order(std::vector<std::string>& a_names) = 0;
};

class ScopedListingOrder {
public:
    explicit ScopedListingOrder(ListingOrder& a_order);
    ~ScopedListingOrder();
    ScopedListingOrder(const ScopedListingOrder&) = delete;
    ScopedListingOrder& operator=(const ScopedListingOrder&) = delete;

private:
    ListingOrder* m_previous;
};

// Where a test makes the listing of a folder fail, as a flaky disk's, NFS's
// ESTALE or a want of memory may: the error the listing of the folder
// a_folder holds open answers before any entry is read, or 0 to list it.
// None fails unless a test stands one in for its length. A removal's and a
// look's listings ask it, and so does the listing of the restore marks.
class ListingFailure {
public:
    virtual ~ListingFailure() = default;
    virtual int failure(int a_folder) = 0;
};

class ScopedListingFailure {
public:
    explicit ScopedListingFailure(ListingFailure& a_failure);
    ~ScopedListingFailure();
    ScopedListingFailure(const ScopedListingFailure&) = delete;
    ScopedListingFailure& operator=(const ScopedListingFailure&) = delete;

private:
    ListingFailure* m_previous;
};

// What the listing of the folder a_folder holds open answers before any
// entry is read: the error a test's ListingFailure gives, else 0.
int listingFailure(int a_folder);

// The mount removals read an entry (a_folder and a_name as fstatat takes
// them) to lie on: they enter no folder on another mount, nor one whose
// mount reads -1 (cannot be told). The kernel's, unless a test stands in
// another for its length.
class MountIdReader {
public:
    virtual ~MountIdReader() = default;
    virtual int mountId(int a_folder, const char* a_name) = 0;
};

class ScopedMountIdReader {
public:
    explicit ScopedMountIdReader(MountIdReader& a_reader);
    ~ScopedMountIdReader();
    ScopedMountIdReader(const ScopedMountIdReader&) = delete;
    ScopedMountIdReader& operator=(const ScopedMountIdReader&) = delete;

private:
    MountIdReader* m_previous;
};

// Removes the entry a_name of the folder a_parent holds open (any
// descriptor) with everything in it, by the same rules (a_expected and
// a_keep too). 0 when it is gone, else the error number.
int removeTreeAt(int a_parent, const std::string& a_name, const struct stat* a_expected = nullptr,
                 const struct stat* a_keep = nullptr, bool* a_kept = nullptr);
