// The settings store and its converters on a hostile settings file and
// backup. Input: one flag byte (bit 0: the settings file exists, bit 1: the
// backup exists), the settings file's length (u16, little-endian), its
// bytes, and the backup's bytes (the rest).
//
// Properties: the store loads exactly when the file, or else the backup, is
// a usable dictionary, and then holds the backup's bytes in the file; what
// get reads, set and save write, a new store reads back unchanged, with the
// other entries of the file untouched and the backup holding the file as it
// was; a save that fails leaves the file alone.
#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ByteReader.h"
#include "CFRef.h"
#include "ConfigFiles.h"
#include "FuzzCheck.h"
#include "LxConfig.h"
#include "ObrixFBEMsg.pb.h"
#include "ObrixServiceInternalMsg.pb.h"
#include "PlistRoundTrip.h"
#include "InputFiles.h"
#include "TempDir.h"

using namespace lum::obrix;

namespace {

constexpr char kFileName[] = "LxFeedBack.conf.plist";

// The top-level dictionary the store must accept from these bytes, or null.
CFRef<CFDictionaryRef> usableDictionary(const std::string& bytes) {
    if (bytes.empty() || bytes.size() > static_cast<size_t>(kMaxSettingsFileSize)) return {};
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size())));
    CFRef<CFPropertyListRef> list(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    if (!list || CFGetTypeID(list.get()) != CFDictionaryGetTypeID() ||
        !CFPropertyListIsValid(list.get(), kCFPropertyListBinaryFormat_v1_0))
        return {};
    return CFRef<CFDictionaryRef>(static_cast<CFDictionaryRef>(list.release()));
}

// The dictionary without its "General" entry, for comparing what a save
// must leave alone.
CFRef<CFMutableDictionaryRef> withoutGeneral(CFDictionaryRef dict) {
    CFRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, dict));
    CFDictionaryRemoveValue(copy.get(), CFSTR("General"));
    return copy;
}

bool hasGeneralDictionary(CFDictionaryRef dict) {
    const void* entry = CFDictionaryGetValue(dict, CFSTR("General"));
    return entry != nullptr && CFGetTypeID(entry) == CFDictionaryGetTypeID();
}

std::string fileBytes(const std::string& path) {
    std::string bytes;
    FUZZ_CHECK(lxfuzz::readWholeFile(path, &bytes), "cannot read %s back", path.c_str());
    return bytes;
}

void checkInvalidStore(LxConfig<Mutex>& store) {
    FbGeneralCfg settings;
    FUZZ_CHECK(!store.get(settings, "General") && store.getLastError() == kGetInvalid,
               "get on an invalid store");
    FUZZ_CHECK(!store.set(settings, "General") && store.getLastError() == kSetInvalid,
               "set on an invalid store");
    FUZZ_CHECK(!store.save() && store.getLastError() == kSaveInvalid, "save on an invalid store");
}

void checkSaveRoundTrip(LxConfig<Mutex>& store, CFDictionaryRef loaded, const std::string& path,
                        const std::string& backupPath) {
    FbGeneralCfg settings;
    const bool found = store.get(settings, "General");
    FUZZ_CHECK(found == hasGeneralDictionary(loaded),
               "get found %d, the file has a General dictionary: %d", found,
               hasGeneralDictionary(loaded));
    if (!found)
        FUZZ_CHECK(store.getLastError() == kGetNoEntry, "get without an entry: %d",
                   store.getLastError());

    if (!store.set(settings, "General")) {
        // Only a value the file cannot hold may be refused.
        FUZZ_CHECK(store.getLastError() == kSetConvert, "set failed with %d", store.getLastError());
        return;
    }
    const std::string before = fileBytes(path);
    if (!store.save()) {
        FUZZ_CHECK(store.getLastError() == kSaveSerialize, "save failed with %d",
                   store.getLastError());
        FUZZ_CHECK(fileBytes(path) == before, "a failed save changed the settings file");
        return;
    }
    FUZZ_CHECK(fileBytes(backupPath) == before,
               "the backup does not hold the file as it was before the save");

    CFRef<CFDictionaryRef> saved = usableDictionary(fileBytes(path));
    FUZZ_CHECK(saved, "the saved file is not a usable dictionary");
    CFRef<CFMutableDictionaryRef> savedRest = withoutGeneral(saved.get());
    CFRef<CFMutableDictionaryRef> loadedRest = withoutGeneral(loaded);
    // The file is written as XML, whatever it was read from.
    FUZZ_CHECK(
        lxfuzz::sameAfterWriting(loadedRest.get(), savedRest.get(), kCFPropertyListXMLFormat_v1_0),
        "the save changed entries other than General");

    LxConfig<Mutex> reopened(path.c_str());
    FUZZ_CHECK(reopened.isValid(), "the saved file does not load");
    FbGeneralCfg reread;
    FUZZ_CHECK(reopened.get(reread, "General"), "the saved General entry is not found");
    FUZZ_CHECK(reread.SerializeAsString() == settings.SerializeAsString(),
               "the settings read back differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lxfuzz::ByteReader input(data, size);
    const uint8_t flags = input.byte();
    const std::string main = input.bytes(input.u16());
    const std::string backup = input.rest();
    const bool mainExists = flags & 1;
    const bool backupExists = flags & 2;

    lxtest::TempDir dir("lxfb-fuzz-config");
    const std::string path = dir.file(kFileName);
    const std::string backupPath = dir.file(std::string("backup/") + kFileName);
    if (mainExists) lxfuzz::writeFileOrDie(path, main);
    if (backupExists) {
        FUZZ_CHECK(::mkdir(dir.file("backup").c_str(), 0700) == 0, "cannot make the backup folder");
        lxfuzz::writeFileOrDie(backupPath, backup);
    }

    CFRef<CFDictionaryRef> fromMain =
        mainExists ? usableDictionary(main) : CFRef<CFDictionaryRef>();
    CFRef<CFDictionaryRef> fromBackup =
        backupExists ? usableDictionary(backup) : CFRef<CFDictionaryRef>();
    CFDictionaryRef loaded = fromMain ? fromMain.get() : fromBackup.get();

    LxConfig<Mutex> store(path.c_str());
    FUZZ_CHECK(store.isValid() == (loaded != nullptr), "store valid %d, expected %d",
               store.isValid(), loaded != nullptr);
    if (loaded == nullptr) {
        checkInvalidStore(store);
        return 0;
    }
    if (!fromMain)
        FUZZ_CHECK(fileBytes(path) == backup, "the restored file differs from the backup");

    // The service's store reads the same kind of file, with its own converter.
    {
        LxConfig<NullMutex> service(path.c_str());
        General general;
        FUZZ_CHECK(service.get(general, "General") == hasGeneralDictionary(loaded),
                   "service store get");
    }
    checkSaveRoundTrip(store, loaded, path, backupPath);
    return 0;
}
