// Reading a file named by a setting or a record without ever blocking: the
// file is opened with O_NONBLOCK, so a FIFO or a device cannot stall open(2),
// and it is read only when fstat shows a regular file of a bounded size.
#ifndef LX_FEEDBACK_REGULAR_FILE_H
#define LX_FEEDBACK_REGULAR_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "UniqueFd.h"

namespace lum {
namespace obrix {

enum class FileRead {
    kOk,
    kOpenFailed,  // missing, no permission, ... (errno tells)
    kNotRegular,  // a FIFO, socket, device or folder
    kTooLarge,    // larger than the caller's bound
    kReadFailed,  // an error or fewer bytes than fstat announced
};

// Opens `path` for reading when it is a regular file; `size` receives its
// size. The descriptor is invalid unless the result is kOk.
FileRead openRegularFile(const std::string& path, lx::UniqueFd& fd, off_t& size);

// Reads up to `size` bytes from the current offset, retrying short reads;
// the count read, or -1 when an error came before any byte.
ssize_t readUpTo(int fd, void* buffer, size_t size);

// The whole content of the regular file `path`, at most `maxBytes` long.
FileRead readRegularFile(const std::string& path, size_t maxBytes, std::string& content);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_REGULAR_FILE_H
