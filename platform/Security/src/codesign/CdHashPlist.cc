#include "CdHashPlist.h"

#include <CFRef.h>
#include <CoreFoundation/CoreFoundation.h>

namespace lxsec {
namespace {

constexpr CFIndex kMaxCdHashes = 16;
constexpr size_t kMaxCdHashPlistSize = 64 * 1024;

}  // namespace

bool parseCdHashPlist(ByteView plist, std::vector<std::vector<uint8_t>>& cdhashes) {
    cdhashes.clear();
    if (plist.size() > kMaxCdHashPlistSize) return false;
    CFRef<CFDataRef> data(CFDataCreateWithBytesNoCopy(
        nullptr, plist.data(), static_cast<CFIndex>(plist.size()), kCFAllocatorNull));
    if (!data) return false;
    CFRef<CFPropertyListRef> root(CFPropertyListCreateWithData(
        nullptr, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!root || CFGetTypeID(root.get()) != CFDictionaryGetTypeID()) return false;
    CFTypeRef list =
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(root.get()), CFSTR("cdhashes"));
    if (list == nullptr || CFGetTypeID(list) != CFArrayGetTypeID()) return false;
    CFArrayRef array = static_cast<CFArrayRef>(list);
    const CFIndex count = CFArrayGetCount(array);
    if (count == 0 || count > kMaxCdHashes) return false;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef item = CFArrayGetValueAtIndex(array, i);
        if (CFGetTypeID(item) != CFDataGetTypeID()) return false;
        CFDataRef hash = static_cast<CFDataRef>(item);
        const UInt8* bytes = CFDataGetBytePtr(hash);
        cdhashes.emplace_back(bytes, bytes + CFDataGetLength(hash));
    }
    return true;
}

}  // namespace lxsec
