// Reading the open-files listing of a process.
#ifndef LX_SIGN_LISTING_H
#define LX_SIGN_LISTING_H

#include <string>

namespace lum {
namespace obrix {

// The text before the first "\r\n", else before the first "\n", else all.
std::string LxSignFirstLine(const std::string& output);

// The shell pipeline that prints field `column` of the first regular-file
// line of the listing of process `pid`.
std::string LxSignListingCommand(int pid, int column);

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGN_LISTING_H
