/*
 * Runs the platform layers one after another under a single product root: property lists, log and
 * cipher. ChooseProductRoot must come first, because it puts the root into the environment for the
 * later steps. WriteAndReadSettings comes before WriteAndShowLogLine, which opens its log by the
 * settings file written there. The cipher step uses neither file. A step reports failure by
 * returning false, so the caller can stop there.
 */
#include "DemoSteps.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "CFRef.h"
#include "LxLog.h"
#include "LxUtil.h"

namespace demo {

namespace {

const char kSettingsFile[] = "LxFeedBack.conf.plist";
const char kLogFile[] = "/var/log/Lumorandix/LxccCore/LxFeedBack.log";

CFRef<CFStringRef> Text(const char* text) {
    return CFRef<CFStringRef>(LxCreateCFStringFromString(text));
}

// The temporary key lives until the call ends, and the dictionary retains what it stores, so
// callers may pass values held by temporaries too.
void Set(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value) {
    CFDictionarySetValue(dictionary, Text(key).get(), value);
}

// The CFType callbacks make the dictionary retain its entries and compare keys by content. That is
// why a newly made Text("General") finds the entry stored under another string object.
CFRef<CFMutableDictionaryRef> NewDictionary() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

// { General = { fbe_server_host, fbe_port, enable_feedback }, Debug = { level = 7 } }
CFRef<CFMutableDictionaryRef> SampleSettings() {
    int port = 443;
    int level = 7;
    CFRef<CFNumberRef> portNumber(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &port));
    CFRef<CFNumberRef> levelNumber(
        CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &level));
    auto general = NewDictionary();
    Set(general.get(), "fbe_server_host", Text("feedback.example").get());
    Set(general.get(), "fbe_port", portNumber.get());
    Set(general.get(), "enable_feedback", kCFBooleanTrue);
    auto debug = NewDictionary();
    Set(debug.get(), "level", levelNumber.get());
    auto settings = NewDictionary();
    Set(settings.get(), "General", general.get());
    Set(settings.get(), "Debug", debug.get());
    return settings;
}

// The parent folders are made first, since opening an ofstream creates only the file. The stream
// closes on return, so a caller can read the file back at once.
bool WriteBytes(const std::string& path, const UInt8* bytes, size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// getline drops the newline, and one at the very end of the file adds no empty line. A missing or
// empty file gives "".
std::string LastLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::string last;
    while (std::getline(in, line)) last = line;
    return last;
}

}  // namespace

std::string ChooseProductRoot() {
    const char* given = getenv(LX_PRODUCT_ROOT_ENV);
    if (given && *given) return given;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lx-platform-demo-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        perror("lx-platform-demo: mkdtemp");
        return "";
    }
    // Overwriting is asked for because the variable may exist with an empty value, which counts as
    // not given above.
    setenv(LX_PRODUCT_ROOT_ENV, pattern.c_str(), 1);
    return pattern;
}

bool WriteAndReadSettings() {
    CFRef<CFDataRef> xml(CFPropertyListCreateData(kCFAllocatorDefault, SampleSettings().get(),
                                                  kCFPropertyListXMLFormat_v1_0, 0, nullptr));
    const std::string path = LxProductPath(LX_CONF_DIR) + "/" + kSettingsFile;
    // xml is tested first, because the CFData calls need a non-null object.
    if (!xml || !WriteBytes(path, CFDataGetBytePtr(xml.get()), CFDataGetLength(xml.get()))) {
        printf("settings       cannot write %s\n", path.c_str());
        return false;
    }
    printf("settings       wrote %s:\n%s", path.c_str(), ReadAll(path).c_str());

    char found[2048] = {};
    // The file is looked up by its bare name instead of reusing path, so the step tries the lookup
    // as well as the parsing.
    if (!LxGetFilePath(found, sizeof found, kSettingsFile)) return false;
    const std::string bytes = ReadAll(found);
    CFRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                       reinterpret_cast<const UInt8*>(bytes.data()),
                                       static_cast<CFIndex>(bytes.size())));
    CFRef<CFPropertyListRef> settings(CFPropertyListCreateWithData(
        kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr, nullptr));
    // The root of a property list may be an array, a string or another type, so its type is
    // checked before the cast to a dictionary.
    if (!settings || CFGetTypeID(settings.get()) != CFDictionaryGetTypeID()) return false;
    // CFDictionaryGetValue hands out a borrowed reference: general and the values read from it
    // stay valid only while settings is held, and must not be released here.
    auto general = static_cast<CFDictionaryRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(settings.get()), Text("General").get()));
    if (!general) return false;
    std::string host;
    int port = 0;
    auto hostValue =
        static_cast<CFStringRef>(CFDictionaryGetValue(general, Text("fbe_server_host").get()));
    auto portValue =
        static_cast<CFNumberRef>(CFDictionaryGetValue(general, Text("fbe_port").get()));
    if (!LxGetStringFromCFString(hostValue, host) || !portValue ||
        !CFNumberGetValue(portValue, kCFNumberSInt32Type, &port)) {
        return false;
    }
    printf("settings       read back: General.fbe_server_host = %s, General.fbe_port = %d\n\n",
           host.c_str(), port);
    return true;
}

bool WriteAndShowLogLine() {
    void* log = nullptr;
    if (LxInitDebugByConfig(&log, kSettingsFile, "LxFeedBack", kLogFile) != 0) {
        printf("log            cannot open %s\n", LxProductPath(kLogFile).c_str());
        return false;
    }
    LxccWriteDbgLog(log, 7, "%s the platform layers are up", "main");
    // The log is released before LastLine opens the file to read the line back.
    LxccReleaseDbgLog(log);
    const std::string path = LxProductPath(kLogFile);
    printf("log            %s (level 7 from the settings' Debug dictionary):\n  %s\n\n",
           path.c_str(), LastLine(path).c_str());
    return true;
}

bool EncipherAndDecipher() {
    const char plain[] = "proxy password";
    std::vector<char> buffer(40960, '\0');
    if (NewEncryptStr(plain, buffer.data(), static_cast<int>(buffer.size())) != 0) return false;
    printf("cipher         \"%s\" enciphered: %s\n", plain, buffer.data());
    // Deciphering overwrites the enciphered text in the same buffer, so that text has to be
    // printed before this call.
    if (NewDecryptStr(buffer.data()) != 0) return false;
    printf("cipher         deciphered again: \"%s\"\n", buffer.data());
    printf("cipher         key file %s\n", LxProductPath(LX_CIPHER_KEY_FILE).c_str());
    // The buffer is compared as text up to its first zero byte, not over its full 40960 bytes.
    return std::string(buffer.data()) == plain;
}

}  // namespace demo
