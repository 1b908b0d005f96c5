#ifndef OBRIX_HOST_BOUNDED_READ_H
#define OBRIX_HOST_BOUNDED_READ_H

#include <cstddef>
#include <string>

namespace obrix_host {

// Reads all of `path` ("-" for standard input) into `content`, refusing more
// than `limit` bytes; returns "" or the reason.
std::string ReadAllBounded(const std::string& path, size_t limit, std::string& content);

}  // namespace obrix_host

#endif
