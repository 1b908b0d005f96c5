// LxInitDebugByConfig: the debug level from a settings property list.
//
// The settings file may hold, at its top level,
//   <key>Debug</key> <dict> <key>level</key> <integer>7</integer> </dict>
// A missing file, key or dictionary, a value that is not an integer, or an
// integer outside 0..7 gives level 6.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CFRef.h"
#include "ExportedApi.h"
#include "LxLog.h"
#include "UniqueFd.h"

namespace {

constexpr int kDefaultDebugLevel = 6;
constexpr off_t kMaxSettingsBytes = 16 * 1024 * 1024;
constexpr int kPathBufferBytes = 4096;

bool ReadSmallFile(const char* path, std::vector<UInt8>& bytes) {
    // O_NONBLOCK: a FIFO in place of the settings file must not stall the
    // start; it fails the regular-file test below.
    lx::UniqueFd fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > kMaxSettingsBytes) {
        return false;
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

const void* ValueOfType(CFDictionaryRef dictionary, const char* key, CFTypeID type) {
    CFRef<CFStringRef> name(LxCreateCFStringFromString(key));
    if (!name) return nullptr;
    const void* value = CFDictionaryGetValue(dictionary, name.get());
    return value && CFGetTypeID(value) == type ? value : nullptr;
}

int DebugLevelFrom(const char* configFile) {
    char path[kPathBufferBytes] = {};
    std::vector<UInt8> bytes;
    if (!configFile || !LxGetFilePath(path, sizeof path, configFile) ||
        !ReadSmallFile(path, bytes)) {
        return kDefaultDebugLevel;
    }
    CFRef<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, bytes.data(), static_cast<CFIndex>(bytes.size())));
    if (!data) return kDefaultDebugLevel;
    CFRef<CFPropertyListRef> settings(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!settings || CFGetTypeID(settings.get()) != CFDictionaryGetTypeID())
        return kDefaultDebugLevel;

    const void* debug =
        ValueOfType(static_cast<CFDictionaryRef>(settings.get()), "Debug", CFDictionaryGetTypeID());
    const void* level =
        debug ? ValueOfType(static_cast<CFDictionaryRef>(debug), "level", CFNumberGetTypeID())
              : nullptr;
    int value = kDefaultDebugLevel;
    if (!level || !CFNumberGetValue(static_cast<CFNumberRef>(level), kCFNumberIntType, &value) ||
        value < 0 || value > 7) {
        return kDefaultDebugLevel;
    }
    return value;
}

}  // namespace

int LxInitDebugByConfig(void** handle, const char* configFile, const char* module,
                        const char* logFile) {
    if (!handle) return -1;
    *handle = nullptr;
    if (!logFile) return -1;
    const std::string path = LxProductPath(logFile);
    *handle = LxccCreateDbgLog(module, path.c_str(), DebugLevelFrom(configFile));
    return *handle ? 0 : -1;
}
