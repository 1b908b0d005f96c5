// LxConfig<Lock>: one property-list settings file held in memory as a
// mutable dictionary, with a backup copy in "backup" beside it.
//
// Construction loads the file, restoring it from the backup (at most three
// times) when it is missing, empty or damaged. get/set read and replace
// whole entries as messages through the converters of PlistConvert.h; only
// save touches the disk: it first copies the file to the backup, then
// writes the dictionary as XML. Both writes go through a temporary file and
// a rename, so a crash at any moment leaves two loadable files. lastError tells what the latest
// operation ran into (0, or the negative codes below); nobody has to read it.
//
// Lock is Mutex for a store used from several threads, NullMutex for one
// used from a single thread. Lock failures throw std::string.
#ifndef LX_FEEDBACK_LX_CONFIG_H
#define LX_FEEDBACK_LX_CONFIG_H

#include <CoreFoundation/CoreFoundation.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "CFRef.h"
#include "ConfigFiles.h"
#include "UniqueFd.h"
#include "Locks.h"
#include "LxUtil.h"
#include "PlistConvert.h"

namespace lum {
namespace obrix {

// lastError values.
enum LxConfigError {
    kConfigNoPath = -1,
    kSaveInvalid = -2,
    kSaveOpen = -3,
    kSaveSerialize = -4,
    kSaveWrite = -5,
    kGetInvalid = -6,
    kGetNoEntry = -7,
    kSetInvalid = -8,
    kSetConvert = -9,
    kToBackupInvalid = -10,
    kToBackupOpenSource = -11,
    kToBackupNoMemory = -12,
    kToBackupShortRead = -13,
    kToBackupOpenTarget = -14,
    kToBackupShortWrite = -15,
    kFromBackupOpenSource = -16,
    kFromBackupNoMemory = -17,
    kFromBackupShortRead = -18,
    kFromBackupOpenTarget = -19,
    kFromBackupShortWrite = -20,
};

template <typename Lock>
class LxConfig {
public:
    explicit LxConfig(const char* path);
    ~LxConfig() = default;  // releases dict, closes fd
    LxConfig(const LxConfig&) = delete;
    LxConfig& operator=(const LxConfig&) = delete;

    // The entry `key` (a dictionary) into `message`; fields the entry lacks
    // keep their values. -6 bad key or invalid store, -7 no dictionary there.
    template <typename T>
    bool get(T& message, const char* key);

    // Replaces the entry `key` with `message` in memory. -8 bad key or
    // invalid store, -9 conversion failed or the settings file cannot hold
    // a value (the dictionary is then unchanged).
    template <typename T>
    bool set(const T& message, const char* key);

    // Copies the file to the backup, then replaces the file with the
    // dictionary (XML), each durably. -2 invalid store, -3 no file to save
    // to or its folder unusable, -4 cannot serialize, -5 writing, syncing or
    // renaming failed (a full disk: the file keeps its previous content).
    bool save();

    // Backup := settings file. -10 invalid store, -11 .. -15 as the copy fails.
    bool copytobackup();
    // Settings file := backup. -16 .. -20 as the copy fails.
    bool copyfrombackup();

    bool isValid() const { return valid; }
    const std::string& filePath() const { return path; }
    int getLastError() const { return lastError.load(); }

private:
    void loadWithRestores();

    std::string backupPath() const { return backupDir + "/" + fileName; }

    bool valid = false;                  // set once, by the constructor
    CFRef<CFMutableDictionaryRef> dict;  // guarded by lock
    lx::UniqueFd fd;                     // guarded by lock; the file as last saved
    std::string path;                    // these three: set by the constructor
    std::string backupDir;
    std::string fileName;
    uint64_t inode = 0;  // guarded by lock (after construction); fd's inode
    Lock lock;
    std::atomic<int> lastError{0};  // diagnosis only
};

template <typename Lock>
LxConfig<Lock>::LxConfig(const char* settingsPath) {
    if (settingsPath == nullptr) {
        lastError = kConfigNoPath;
        return;
    }
    path = settingsPath;
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return;
    fileName = path.substr(slash + 1);
    backupDir = path.substr(0, slash) + "/backup";
    loadWithRestores();
}

template <typename Lock>
void LxConfig<Lock>::loadWithRestores() {
    // Read, and on failure restore from the backup and read again: at most
    // three reads and three restores.
    for (int restores = 0;;) {
        dict = loadSettingsDictionary(path);
        if (dict) {
            valid = true;
            struct stat info;
            if (::stat(path.c_str(), &info) == 0) inode = info.st_ino;
            return;
        }
        const bool restored = copyfrombackup();
        ++restores;
        if (!restored || restores > 2) return;
    }
}

template <typename Lock>
template <typename T>
bool LxConfig<Lock>::get(T& message, const char* key) {
    CFRef<CFStringRef> keyString(key != nullptr && valid ? LxCreateCFStringFromString(key)
                                                         : nullptr);
    if (!keyString) {
        lastError = kGetInvalid;
        return false;
    }
    Guard<Lock> guard(lock);
    const void* entry = CFDictionaryGetValue(dict.get(), keyString.get());
    keyString.reset();
    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID()) {
        lastError = kGetNoEntry;
        return false;
    }
    lastError = 0;
    return convert(static_cast<CFDictionaryRef>(entry), message);
}

template <typename Lock>
template <typename T>
bool LxConfig<Lock>::set(const T& message, const char* key) {
    CFRef<CFStringRef> keyString(key != nullptr && valid ? LxCreateCFStringFromString(key)
                                                         : nullptr);
    if (!keyString) {
        lastError = kSetInvalid;
        return false;
    }
    CFRef<CFMutableDictionaryRef> entry(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    // An entry the settings file cannot hold (a control character in a
    // text, say) would make every later save fail; it is refused here.
    if (!entry || !convert(message, entry.get()) ||
        !CFPropertyListIsValid(entry.get(), kCFPropertyListXMLFormat_v1_0) ||
        !CFPropertyListIsValid(entry.get(), kCFPropertyListBinaryFormat_v1_0)) {
        lastError = kSetConvert;
        return false;
    }
    Guard<Lock> guard(lock);
    CFDictionaryRemoveValue(dict.get(), keyString.get());
    CFDictionaryAddValue(dict.get(), keyString.get(), entry.get());
    lastError = 0;
    return true;
}

template <typename Lock>
bool LxConfig<Lock>::save() {
    if (!valid) {
        lastError = kSaveInvalid;
        return false;
    }
    Guard<Lock> guard(lock);
    copytobackup();  // a failed backup does not stop the save
    // The first save needs a settings file to write to (a link is followed
    // to it; where it may lead is checked by the write). Later saves
    // recreate a file that has gone.
    if (!fd.valid()) {
        fd.reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid()) {
            lastError = kSaveOpen;
            return false;
        }
    }
    CFRef<CFDataRef> xml(CFPropertyListCreateData(kCFAllocatorDefault, dict.get(),
                                                  kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    if (!xml) {
        lastError = kSaveSerialize;
        return false;
    }
    // The new content replaces the file whole, so the descriptor and inode
    // follow the renamed file; a file someone replaced meanwhile is
    // replaced in its turn, keeping its permission bits.
    lx::UniqueFd written;
    const DurableResult result =
        writeSettingsFile(path, CFDataGetBytePtr(xml.get()),
                          static_cast<size_t>(CFDataGetLength(xml.get())), &written);
    if (written.valid()) {
        fd = std::move(written);
        struct stat info;
        if (::fstat(fd.get(), &info) == 0) inode = info.st_ino;
    }
    if (!result.ok()) {
        lastError = result.failed == DurableStep::kFolder || result.failed == DurableStep::kCreate
                        ? kSaveOpen
                        : kSaveWrite;
        return false;
    }
    lastError = 0;
    return true;
}

template <typename Lock>
bool LxConfig<Lock>::copytobackup() {
    if (!valid) {
        lastError = kToBackupInvalid;
        return false;
    }
    // Owner-only with search permission: without it nobody but root could
    // create the backup inside.
    // A link or a folder of someone else in its place is refused by the
    // write (-14).
    struct stat info;
    if (::lstat(backupDir.c_str(), &info) != 0) (void)::mkdir(backupDir.c_str(), 0700);
    static const CopyErrorCodes codes = {kToBackupOpenSource, kToBackupNoMemory, kToBackupShortRead,
                                         kToBackupOpenTarget, kToBackupShortWrite};
    const int result = copySettingsFile(path, backupPath(), codes);
    lastError = result;
    return result == 0;
}

template <typename Lock>
bool LxConfig<Lock>::copyfrombackup() {
    static const CopyErrorCodes codes = {kFromBackupOpenSource, kFromBackupNoMemory,
                                         kFromBackupShortRead, kFromBackupOpenTarget,
                                         kFromBackupShortWrite};
    const int result = copySettingsFile(backupPath(), path, codes);
    lastError = result;
    return result == 0;
}

// The plug-in's two stores are compiled once, in LxConfigInstances.cpp.
extern template class LxConfig<Mutex>;
extern template class LxConfig<NullMutex>;
extern template bool LxConfig<Mutex>::get<FbGeneralCfg>(FbGeneralCfg&, const char*);
extern template bool LxConfig<Mutex>::set<FbGeneralCfg>(const FbGeneralCfg&, const char*);
extern template bool LxConfig<NullMutex>::get<General>(General&, const char*);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_LX_CONFIG_H
