#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CheckedLoads.h"
#include "UniqueFd.h"
#include "LxLogging.h"
#include "LxSignInspect.h"
#include "LxSignTestHooks.h"
#include "LxSignatrue.h"

namespace lum {
namespace obrix {

namespace {

const char kFn[] = "LxDlopen";

std::atomic<LxDlopenAfterCheckHook> g_afterCheckHook{nullptr};  // atomic: set by tests only

// Libraries larger than this are not copied for checking.
constexpr off_t kMaxLibraryBytes = off_t(1) << 30;

// A descriptor of the file still shows a rewrite in place made after the
// check, so the check and the load both work on an in-memory copy that is
// sealed against any change. Answers -1 when no sealed copy can be made.
lx::UniqueFd SealedCopy(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxLibraryBytes)
        return lx::UniqueFd(-1);
    lx::UniqueFd copy(memfd_create("lxdlopen", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0) return copy;
    constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer.get(), kChunk, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return lx::UniqueFd(-1);
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                write(copy.get(), buffer.get() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return lx::UniqueFd(-1);
            done += put;
        }
        offset += got;
        if (offset > kMaxLibraryBytes) return lx::UniqueFd(-1);
    }
    if (fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
        0)
        return lx::UniqueFd(-1);
    return copy;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::set<std::string> LoadedObjectNames() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// The dynamic loader hands back an already loaded object whose name equals
// the requested one. A descriptor number used by an earlier load names that
// earlier file, so move to a number no loaded object is named after.
bool DescriptorWithFreshName(std::vector<lx::UniqueFd>& held) {
    constexpr int kMaxTries = 64;
    const std::set<std::string> names = LoadedObjectNames();
    for (int tries = 0; tries < kMaxTries; ++tries) {
        if (names.count(DescriptorPath(held.back().get())) == 0) return true;
        const int copy = fcntl(held.back().get(), F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return false;
        held.emplace_back(copy);
    }
    return false;
}

}  // namespace

void LxDlopenSetAfterCheckHookForTesting(LxDlopenAfterCheckHook hook) {
    g_afterCheckHook.store(hook);
}

void* LxDlopen(const char* fileName, int mode, bool checkSignature,
               const google::protobuf::RepeatedPtrField<std::string>& whiteListEncrypted) {
    if (!fileName) {
        LXLOG(LX_LOG_DEBUG, kFn, "para is null");
        return nullptr;
    }
    if (!checkSignature) return dlopen(fileName, mode);
    // Nothing is mapped: the answer is the copy an earlier checked load of
    // this unchanged file made, if it is still loaded.
    if (mode & RTLD_NOLOAD) {
        struct stat info {};
        return stat(fileName, &info) == 0 ? checkedLoads().reuse(FileIdentity::of(info), mode)
                                          : nullptr;
    }

    // Checking a path and then loading the path would load whatever is there
    // by then. Open the file once and check and load the same bytes: a sealed
    // copy of them where the system can make one, else that one open file.
    std::vector<lx::UniqueFd> held;
    // O_NONBLOCK: a FIFO in the library's place must not wait for a writer;
    // it is no regular file, so the check refuses it.
    held.emplace_back(open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    FileIdentity identity;
    bool copiedUnchanged = false;  // a sealed copy of the file as `identity` describes it
    struct stat before {};
    if (held.back().get() >= 0 && fstat(held.back().get(), &before) == 0) {
        lx::UniqueFd sealed = SealedCopy(held.back().get());
        struct stat after {};
        identity = FileIdentity::of(before);
        copiedUnchanged = sealed.get() >= 0 && fstat(held.front().get(), &after) == 0 &&
                          FileIdentity::of(after) == identity;
        if (sealed.get() >= 0) held.push_back(std::move(sealed));
    }
    bool verdict = false;
    if (held.back().get() >= 0 && DescriptorWithFreshName(held)) {
        const std::string checkedPath = DescriptorPath(held.back().get());
        LxSignatrue signature;
        signature.setWhiteListEncrypt(whiteListEncrypted);
        // The lines of the inspection name the caller's file, not the copy.
        LxSignInspectFile(signature, checkedPath.c_str(), fileName, false, verdict, nullptr);
        if (verdict) {
            if (LxDlopenAfterCheckHook hook = g_afterCheckHook.load()) hook(fileName);
            if (copiedUnchanged) {
                if (void* loaded = checkedLoads().reuse(identity, mode)) return loaded;
            }
            void* handle = dlopen(checkedPath.c_str(), mode);
            if (handle != nullptr && copiedUnchanged)
                checkedLoads().remember(identity, checkedPath);
            return handle;
        }
    }
    LXLOG(LX_LOG_ERROR, kFn, "%s not signed", fileName);
    return nullptr;
}

}  // namespace obrix
}  // namespace lum
