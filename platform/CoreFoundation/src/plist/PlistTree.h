// Building and checking property-list trees.
#ifndef LXCF_PLISTTREE_H
#define LXCF_PLISTTREE_H

#include <CoreFoundation/CFArray.h>
#include <CoreFoundation/CFDictionary.h>
#include <CoreFoundation/CFPropertyList.h>

#include <string>

namespace lxcf {

// Containers for a reader, mutable as the mutability option asks.
CFMutableArrayRef newPlistArray(CFOptionFlags options);
CFMutableDictionaryRef newPlistDictionary(CFOptionFlags options);
// +1 data, mutable under kCFPropertyListMutableContainersAndLeaves.
CFDataRef newPlistData(const unsigned char* bytes, size_t length, CFOptionFlags options);

// True for a property-list tree that `format` can carry; otherwise `why`
// says what is wrong. XML 1.0 cannot carry most control characters (nor
// U+FFFE, U+FFFF) in any form, so strings holding them are refused for XML
// rather than written into a file no parser would read back.
bool checkPlist(CFTypeRef plist, CFPropertyListFormat format, std::string& why);

}  // namespace lxcf

#endif  // LXCF_PLISTTREE_H
