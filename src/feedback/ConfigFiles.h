// File work of the settings store (LxConfig): reading a settings file into
// a dictionary, copying it to and from its backup, writing it in place.
#ifndef LX_FEEDBACK_CONFIG_FILES_H
#define LX_FEEDBACK_CONFIG_FILES_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <string>

#include "CFRef.h"

namespace lum {
namespace obrix {

// Settings files are a few kilobytes; anything above this is damage, and
// the property-list reader refuses it anyway.
constexpr long kMaxSettingsFileSize = 16L * 1024 * 1024;

// The top-level dictionary of the property list in `path`, with mutable
// containers; null when the file cannot be read, is empty or too large, or
// holds anything but a dictionary that the binary format can represent.
CFRef<CFMutableDictionaryRef> loadSettingsDictionary(const std::string& path);

// lastError codes of one copy direction.
struct CopyErrorCodes {
    int openSource;  // source cannot be opened for reading
    int noMemory;    // size unknown, too large, or no memory for the bytes
    int shortRead;
    int openTarget;  // target cannot be opened for writing
    int shortWrite;  // also a failed flush or close of the target
};

// Replaces the contents of `to` (created when absent) with those of
// `from`. 0, or the code of the step that failed.
int copySettingsFile(const std::string& from, const std::string& to, const CopyErrorCodes& codes);

// Writes all `size` bytes at offset 0 of `fd`, retrying partial writes.
bool writeFromStart(int fd, const UInt8* bytes, size_t size);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_CONFIG_FILES_H
