#pragma once

#include <string>

// Removes a_path with everything in it as CRoDirectory::Remove does, but
// reaches it from "/" through folders only: a link (or anything but a
// folder) on the way fails with ELOOP or ENOTDIR and nothing is removed, so
// a folder swapped for a link after a_path was checked leads nowhere.
// a_path is absolute without ".." parts. 0 when it is gone (or was never
// there), else the error number.
int removeTreeThroughFolders(const std::string& a_path);

// Removes the entry a_name of the folder a_parent holds open (any
// descriptor) with everything in it, by the same rules. 0 when it is gone,
// else the error number.
int removeTreeAt(int a_parent, const std::string& a_name);
