#include "ConfigFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "PathTrust.h"
#include "RegularFile.h"

namespace lum {
namespace obrix {

CFRef<CFMutableDictionaryRef> loadSettingsDictionary(const std::string& path) {
    std::string bytes;
    if (readRegularFile(path, kMaxSettingsFileSize, bytes) != FileRead::kOk || bytes.empty())
        return {};

    // The data object only borrows the bytes; they outlive it.
    CFRef<CFDataRef> data(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
        static_cast<CFIndex>(bytes.size()), kCFAllocatorNull));
    if (!data) return {};
    CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr));
    data.reset();
    if (!plist || CFGetTypeID(plist.get()) != CFDictionaryGetTypeID() ||
        !CFPropertyListIsValid(plist.get(), kCFPropertyListBinaryFormat_v1_0))
        return {};
    return CFRef<CFMutableDictionaryRef>(
        static_cast<CFMutableDictionaryRef>(const_cast<void*>(plist.release())));
}

mode_t settingsFileMode(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 0777;
    return 0600;
}

DurableResult writeSettingsFile(const std::string& path, const UInt8* bytes, size_t size,
                                lx::UniqueFd* keepOpen) {
    // A link is followed and the file it leads to replaced, so the link an
    // installation placed stays.
    const std::string target = trustedPathFor(path, "LxConfig");
    if (target.empty()) return DurableResult{DurableStep::kFolder, EPERM};
    DurableOptions options;
    options.mode = settingsFileMode(target);
    options.keepOpen = keepOpen;
    options.checkedFolder = true;
    return replaceFileDurably(target, bytes, size, options);
}

int copySettingsFile(const std::string& from, const std::string& to, const CopyErrorCodes& codes) {
    std::string bytes;
    try {
        switch (readRegularFile(from, kMaxSettingsFileSize, bytes)) {
        case FileRead::kOk:
            break;
        case FileRead::kOpenFailed:
        case FileRead::kNotRegular:
            return codes.openSource;
        case FileRead::kTooLarge:
            return codes.noMemory;
        case FileRead::kReadFailed:
            return codes.shortRead;
        }
    } catch (const std::bad_alloc&) {
        return codes.noMemory;
    }
    const DurableResult written =
        writeSettingsFile(to, reinterpret_cast<const UInt8*>(bytes.data()), bytes.size());
    if (written.ok()) return 0;
    return written.failed == DurableStep::kFolder || written.failed == DurableStep::kCreate
               ? codes.openTarget
               : codes.shortWrite;
}

}  // namespace obrix
}  // namespace lum
