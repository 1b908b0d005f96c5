// File work of the settings store (LxConfig): reading a settings file into
// a dictionary, copying it to and from its backup, and writing it. Every
// write replaces the file durably (DurableFile.h): after a crash each file
// holds its old or its new content, and both stay loadable.
#ifndef LX_FEEDBACK_CONFIG_FILES_H
#define LX_FEEDBACK_CONFIG_FILES_H

#include <CoreFoundation/CoreFoundation.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

#include "CFRef.h"
#include "DurableFile.h"

namespace lum {
namespace obrix {

// Settings files are a few kilobytes; anything above this is damage, and
// the property-list reader refuses it anyway.
constexpr long kMaxSettingsFileSize = 16L * 1024 * 1024;

// The top-level dictionary of the property list in `path`, with mutable
// containers; null when the file cannot be read, is not a regular file, is
// empty or too large, or holds anything but a dictionary that the binary
// format can represent.
CFRef<CFMutableDictionaryRef> loadSettingsDictionary(const std::string& path);

// lastError codes of one copy direction.
struct CopyErrorCodes {
    int openSource;  // source cannot be opened for reading, or is no regular file
    int noMemory;    // size unknown, too large, or no memory for the bytes
    int shortRead;
    int openTarget;  // target cannot be created (its folder missing or not ours)
    int shortWrite;  // writing, syncing or renaming the target failed
};

// Replaces `to` (created when absent) with the contents of `from`. 0, or
// the code of the step that failed.
int copySettingsFile(const std::string& from, const std::string& to, const CopyErrorCodes& codes);

// The permission bits a replacement of `path` keeps: those of the regular
// file there now, or 0600 for a new file (settings hold enciphered
// credentials).
mode_t settingsFileMode(const std::string& path);

// Durably replaces the settings file `path` with `size` bytes; `keepOpen`
// receives a descriptor of the new file.
DurableResult writeSettingsFile(const std::string& path, const UInt8* bytes, size_t size,
                                lx::UniqueFd* keepOpen = nullptr);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_CONFIG_FILES_H
