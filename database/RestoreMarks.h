#pragma once

#include <string>

// Marks of what a clean-up put back from a saved (".b4clone") copy, so that
// a later clean-up, which finds no saved copy, leaves it in place. They
// live in the product's home ("<home>/RestoredData"), never beside the data:
// the data's folder is the database user's, who could remove a mark there.
// One state file (platform/StateFile.h) per restored object, named by its
// device and inode ("<st_dev>-<st_ino>", decimal) and holding
// "job=<job id>\nborn=<birth time>\npath=<path>\n" (no "born" line where
// the file system keeps no birth time): looking one up is one opening, a
// second restore of the same object replaces its mark, and no lock is
// needed between clean-ups of different jobs. An inode number goes to a
// new object once its own is gone: a mark whose birth time is not the
// object's is an earlier object's. A mark only ever keeps data.
namespace clonecleanup {

// Leaves the mark of the object a_object holds (any descriptor, O_PATH
// too), which job a_jobId puts back at a_path, replacing any mark of the
// same object. False with a_why when it cannot be written.
bool markRestored(int a_object, long long a_jobId, const std::string& a_path, std::string& a_why);

enum class RestoreMark {
    None,     // the object was never restored
    Found,    // restored: a_job names the job that did, a_why the mark
    Unknown,  // the marks cannot be read: a_why says why
};

// Whether the object a_object holds carries a mark.
RestoreMark findRestoreMark(int a_object, std::string& a_job, std::string& a_why);

} // namespace clonecleanup
