// The readers and writers of the two property-list formats. Writers expect
// a tree that checkPlist accepted.
#ifndef LXCF_PLISTFORMATS_H
#define LXCF_PLISTFORMATS_H

#include <CoreFoundation/CFPropertyList.h>

#include <string>

namespace lxcf {

std::string writeXmlPlist(CFPropertyListRef plist);
std::string writeBinaryPlist(CFPropertyListRef plist);

// NULL with `why` set when the bytes are not an acceptable property list.
CFPropertyListRef readXmlPlist(const unsigned char* bytes, size_t length, CFOptionFlags options,
                               std::string& why);
CFPropertyListRef readBinaryPlist(const unsigned char* bytes, size_t length, CFOptionFlags options,
                                  std::string& why);

}  // namespace lxcf

#endif  // LXCF_PLISTFORMATS_H
