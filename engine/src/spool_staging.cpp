#include "spool_staging.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "spool_frame.h"
#include "spool_segment.h"

namespace lxfb {

int stagingFolderFor(SpoolFiles& files, const std::string& root, const std::string& spoolDir,
                     std::string* out) {
    // Device and inode name the folder while it exists; its birth time
    // (where the file system keeps one) tells it from a later folder that
    // gets the same inode number once it is deleted.
    struct statx sx {};
    if (::statx(AT_FDCWD, spoolDir.c_str(), 0, STATX_INO | STATX_BTIME, &sx) != 0) return errno;
    const uint64_t device = (uint64_t{sx.stx_dev_major} << 32) | sx.stx_dev_minor;
    const bool born = (sx.stx_mask & STATX_BTIME) != 0;
    char name[128];
    std::snprintf(name, sizeof name, "lxfb-%u", static_cast<unsigned>(::geteuid()));
    const std::string user = joinPath(root, name);
    int error = files.privateFolder(user);
    if (error != 0) return error;
    std::snprintf(name, sizeof name, "%" PRIx64 "-%" PRIx64 "-%" PRIx64 ".%08" PRIx32, device,
                  static_cast<uint64_t>(sx.stx_ino),
                  born ? static_cast<uint64_t>(sx.stx_btime.tv_sec) : 0,
                  born ? sx.stx_btime.tv_nsec : 0);
    const std::string mine = joinPath(user, name);
    error = files.privateFolder(mine);
    if (error != 0) return error;
    *out = mine;
    return 0;
}

namespace {

bool allZero(const char* data, size_t size) {
    static const char zeros[4096] = {};
    for (size_t at = 0; at < size; at += sizeof zeros)
        if (std::memcmp(data + at, zeros, std::min(sizeof zeros, size - at)) != 0) return false;
    return true;
}

// One image into its segment file: the file ends up byte for byte the image.
int restoreImage(SpoolFiles& files, const std::string& image, const std::string& segment,
                 bool* damaged, bool* unused) {
    lx::UniqueFd in;
    int error = files.open(image, false, &in);
    if (error != 0) return error;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return ENOTSUP;
    const size_t size = static_cast<size_t>(st.st_size);
    char* data = nullptr;
    if (size < kSegmentHeaderSize || (error = files.map(in.get(), size, false, &data)) != 0 ||
        !hasSegmentHeader(data, size)) {
        // All zeros: made by a preparer killed before it wrote the header,
        // so never appended to. Anything else is damage.
        *damaged = data == nullptr || !allZero(data, size);
        if (data != nullptr) ::munmap(data, size);
        *unused = !*damaged;
        return error;
    }
    lx::UniqueFd outFd;
    error = files.open(segment, true, &outFd);
    if (error == ENOENT) error = files.create(segment, &outFd);
    if (error == 0) error = files.write(outFd.get(), data, size, 0);
    if (error == 0) error = files.truncate(outFd.get(), size);
    if (error == 0) error = files.syncData(outFd.get());
    ::munmap(data, size);
    return error;
}

}  // namespace

int restoreStaging(SpoolFiles& files, const std::string& stagingDir, const std::string& spoolDir,
                   StagingRestore* restored) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(stagingDir, ec)) {
        const std::string name = entry.path().filename().string();
        uint64_t number;
        if (parseSegmentName(name, &number)) names.push_back(name);
    }
    if (ec) return ec.value();
    if (names.empty()) return 0;
    std::sort(names.begin(), names.end());
    std::vector<std::string> consumed;
    for (const auto& name : names) {
        bool damaged = false;
        bool unused = false;
        const int error = restoreImage(files, joinPath(stagingDir, name), joinPath(spoolDir, name),
                                       &damaged, &unused);
        if (unused) {
            consumed.push_back(name);
            continue;
        }
        if (damaged) {
            ++restored->damaged;
            consumed.push_back(name);
            continue;
        }
        // Not a file this spool made (a link, another user's): not touched.
        if (error == ENOTSUP || error == ELOOP) {
            ++restored->foreign;
            continue;
        }
        if (error != 0) return error;
        ++restored->images;
        consumed.push_back(name);
    }
    // The segment files' names are durable before any image goes.
    int error = files.syncFolder(spoolDir);
    if (error != 0) return error;
    for (const auto& name : consumed) {
        error = files.unlink(joinPath(stagingDir, name));
        if (error != 0 && error != ENOENT) return error;
    }
    return 0;
}

}  // namespace lxfb
