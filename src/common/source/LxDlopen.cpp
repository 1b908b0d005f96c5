#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "LxLogging.h"
#include "LxSignTestHooks.h"
#include "LxSignatrue.h"

namespace lum {
namespace obrix {

namespace {

const char kFn[] = "LxDlopen";

std::atomic<LxDlopenAfterCheckHook> g_afterCheckHook{nullptr};  // atomic: set by tests only

// Owns one file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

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
bool DescriptorWithFreshName(std::vector<FileDescriptor>& held) {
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

void LxDlopenSetAfterCheckHookForTesting(LxDlopenAfterCheckHook hook) { g_afterCheckHook.store(hook); }

void* LxDlopen(const char* fileName, int mode, bool checkSignature,
               const google::protobuf::RepeatedPtrField<std::string>& whiteListEncrypted) {
    if (!fileName) {
        LXLOG(LX_LOG_DEBUG, kFn, "para is null");
        return nullptr;
    }
    if (!checkSignature) return dlopen(fileName, mode);

    // Checking a path and then loading the path would load whatever is there
    // by then. Open the file once; check and load that one open file.
    std::vector<FileDescriptor> held;
    held.emplace_back(open(fileName, O_RDONLY | O_CLOEXEC));
    bool verdict = false;
    if (held.back().get() >= 0 && DescriptorWithFreshName(held)) {
        const std::string checkedPath = DescriptorPath(held.back().get());
        LxSignatrue signature;
        signature.setWhiteListEncrypt(whiteListEncrypted);
        signature.isFileSigned(checkedPath.c_str(), false, verdict, nullptr);
        if (verdict) {
            if (LxDlopenAfterCheckHook hook = g_afterCheckHook.load()) hook(fileName);
            return dlopen(checkedPath.c_str(), mode);
        }
    }
    LXLOG(LX_LOG_ERROR, kFn, "%s not signed", fileName);
    return nullptr;
}

}  // namespace obrix
}  // namespace lum
