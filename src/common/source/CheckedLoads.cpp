#include "CheckedLoads.h"

#include <dlfcn.h>

#include <algorithm>

namespace lum {
namespace obrix {

namespace {

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modified = info.st_mtim;
    identity.changed = info.st_ctim;
    return identity;
}

bool FileIdentity::operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           sameTime(modified, other.modified) && sameTime(changed, other.changed);
}

void* CheckedLoads::reuse(const FileIdentity& file, int mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto load = std::find_if(loads_.begin(), loads_.end(),
                             [&](const auto& entry) { return entry.first == file; });
    if (load == loads_.end()) return nullptr;
    // Still loaded unless every reference has been closed; the loader finds
    // it by its name and counts one more reference.
    void* handle = dlopen(load->second.c_str(), mode | RTLD_NOLOAD);
    if (handle == nullptr) loads_.erase(load);
    return handle;
}

void CheckedLoads::remember(const FileIdentity& file, const std::string& loadedName) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A name of a closed load may be taken by a new one; the old entry goes.
    loads_.erase(std::remove_if(loads_.begin(), loads_.end(),
                                [&](const auto& entry) {
                                    return entry.first == file || entry.second == loadedName;
                                }),
                 loads_.end());
    loads_.emplace_back(file, loadedName);
}

CheckedLoads& checkedLoads() {
    static CheckedLoads loads;
    return loads;
}

}  // namespace obrix
}  // namespace lum
