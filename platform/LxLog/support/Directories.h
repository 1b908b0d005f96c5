// Folder creation shared by the log and utility libraries.
#ifndef LX_DIRECTORIES_H
#define LX_DIRECTORIES_H

#include <sys/types.h>

#include <string>

namespace lx {

// Creates every missing folder above `filePath` (like `mkdir -p` of its
// dirname) with `mode`. True when the parent folder exists afterwards.
bool MakeParentDirectories(const std::string& filePath, mode_t mode);

}  // namespace lx

#endif  // LX_DIRECTORIES_H
