// The property list of Apple's 1.2.840.113635.100.9.1 attribute:
// a dictionary whose "cdhashes" array holds each CodeDirectory's cdhash.
#ifndef LX_SECURITY_CDHASH_PLIST_H
#define LX_SECURITY_CDHASH_PLIST_H

#include "ByteView.h"

#include <cstdint>
#include <vector>

namespace lxsec {

// The cdhashes in their order; false when the text is not such a list.
// Parsed only by the depth- and size-limited property-list reader.
bool parseCdHashPlist(ByteView plist, std::vector<std::vector<uint8_t>>& cdhashes);

}  // namespace lxsec

#endif  // LX_SECURITY_CDHASH_PLIST_H
