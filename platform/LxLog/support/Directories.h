// Folder creation and checks shared by the log and utility libraries.
#ifndef LX_DIRECTORIES_H
#define LX_DIRECTORIES_H

#include <sys/types.h>

#include <string>

#include "UniqueFd.h"

namespace lx {

// Creates every missing folder above `filePath` (like `mkdir -p` of its
// dirname) with `mode`. True when the parent folder exists afterwards.
bool MakeParentDirectories(const std::string& filePath, mode_t mode);

// Splits `path` at its last '/' into the folder ("." without one, "/" for a
// file at the top) and the name.
void SplitPath(const std::string& path, std::string& folder, std::string& name);

// Opens `folder` when it is a real directory (not a symbolic link) owned by
// the process's effective user, for openat() of the files the libraries
// write there; otherwise an invalid descriptor with errno set (ENOTDIR for
// a link or another kind of file, EPERM for someone else's folder). A
// folder someone else controls could swap the files under us.
UniqueFd OpenOwnDirectory(const std::string& folder);

}  // namespace lx

#endif  // LX_DIRECTORIES_H
