// The libraries LxDlopen has loaded after a signature check, by the file
// they were copied from, so that loading the same unchanged file again
// hands out another reference to the loaded copy (as dlopen does for a path
// it has loaded) instead of mapping a second one.
#ifndef LX_COMMON_CHECKED_LOADS_H
#define LX_COMMON_CHECKED_LOADS_H

#include <sys/stat.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lum {
namespace obrix {

// A file as the system describes it; any write to it changes its change
// time, so an equal identity means the same, unchanged file.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};

    static FileIdentity of(const struct stat& info);
    bool operator==(const FileIdentity& other) const;
};

class CheckedLoads {
public:
    // A new reference (dlopen with `mode` | RTLD_NOLOAD) to the copy loaded
    // from `file`, or null when there is none any more.
    void* reuse(const FileIdentity& file, int mode);
    // `file` was loaded as the object named `loadedName`.
    void remember(const FileIdentity& file, const std::string& loadedName);

private:
    std::mutex mutex_;
    std::vector<std::pair<FileIdentity, std::string>> loads_;  // guarded by mutex_
};

// The loads of this process (of this copy of the library).
CheckedLoads& checkedLoads();

}  // namespace obrix
}  // namespace lum

#endif  // LX_COMMON_CHECKED_LOADS_H
