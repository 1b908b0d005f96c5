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

// True for a property-list tree; otherwise `why` says what is wrong.
bool checkPlist(CFTypeRef plist, std::string& why);

}  // namespace lxcf

#endif  // LXCF_PLISTTREE_H
