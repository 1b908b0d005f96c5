// Names of the Security layer's status numbers and of the code-signature
// flags, as lxcodesign prints them.
#ifndef LXCODESIGN_STATUS_NAMES_H
#define LXCODESIGN_STATUS_NAMES_H

#include <Security/SecStatusCodes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lxcodesign {

// "errSecCSUnsigned"; "unknown status" for a number outside the table.
const char* StatusName(OSStatus status);
// "errSecCSUnsigned (-67062)"
std::string NamedStatus(OSStatus status);
// The Security layer's sentence for `status` ("The code object is not signed
// at all."), or "" when it has none.
std::string StatusSentence(OSStatus status);

// The names of the flags set in `flags` ("adhoc", "runtime", ...), in bit
// order; a bit without a name as "0x40".
std::vector<std::string> FlagNames(uint32_t flags);
// "0x20002 (adhoc, linker-signed)", "0x0 (none)"
std::string FlagsText(uint32_t flags);

}  // namespace lxcodesign

#endif  // LXCODESIGN_STATUS_NAMES_H
