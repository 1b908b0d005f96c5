// Utility library (libLxUtil): product paths, settings lookup, OS version,
// text encipherment, CoreFoundation string helpers, threads, system proxy.
#ifndef LX_UTIL_H
#define LX_UTIL_H

#include <CoreFoundation/CoreFoundation.h>

#include <string>

// Platform constants. One place knows which system we are on.
#ifdef __APPLE__
#define LX_DYLIB_SUFFIX ".dylib"
#define LX_LSOF_PATH "/usr/sbin/lsof"
#else
#define LX_DYLIB_SUFFIX ".so"
#define LX_LSOF_PATH "/usr/bin/lsof"
#endif

// Environment variable whose value, when set and non-empty, is put in front
// of every absolute product path.
#define LX_PRODUCT_ROOT_ENV "LUMORANDIX_ROOT"

// Folder of the settings files, relative to the product root.
#define LX_CONF_DIR "/Library/Application Support/Lumorandix/common/conf"

// Resolves an absolute product path under the product root.
std::string LxProductPath(const char* absolutePath);

// Reads the debug level from the settings file `configFile` (a top-level
// "Debug" dictionary holding an integer "level"; 6 when absent) and opens the
// log `logFile` for `module` into *handle. Returns 0, or -1 when the log
// cannot be opened (*handle is then null).
int LxInitDebugByConfig(void** handle, const char* configFile, const char* module,
                        const char* logFile);

// The utility library's own debug level (its lines go to stderr when enabled).
void LxSetUtilDebugLevel(int level);

// Writes the full path of the settings file `fileName` into `buffer` and
// returns `buffer` when the file exists in the settings folder; null when it
// does not exist or the path does not fit in `size` bytes.
char* LxGetFilePath(char* buffer, int size, const char* fileName);

// The running system's version text; owned by the library.
const std::string& LxGetOsVersion();

// Enciphers the NUL-terminated `plain` into `out` (outSize bytes) as
// NUL-terminated printable text. Returns 0, or -1 (out then holds "").
int NewEncryptStr(const char* plain, char* out, int outSize);

// Deciphers, in place, an enciphered text in a buffer of at least 40960
// bytes. Text that is not a valid enciphered form, or fails authentication,
// becomes "" (with a warning line). Returns 0, or -1 for such text.
int NewDecryptStr(char* text);

// A new string (caller releases it) from UTF-8 text; null on failure.
CFStringRef LxCreateCFStringFromString(const char* text);

// `out` receives the UTF-8 text of `text`. False on failure or a null text.
bool LxGetStringFromCFString(CFStringRef text, std::string& out);

// Writes the UTF-8 text of `text`, NUL-terminated, into `buffer` of `size`
// bytes. False when it does not fit or cannot be converted.
bool LxGetCStringFromCFString(CFStringRef text, char* buffer, long size);

namespace lum {
namespace obrix {

// CoreFoundation type identifiers of the settings value types, filled during
// the library's static initialisation.
template <typename T>
struct TypeInfo;

template <>
struct TypeInfo<bool> {
    static CFTypeID CF_TYPE_ID;
};

struct CFArrayTypeInfo {
    static CFTypeID CF_TYPE_ID;
};

// A thread that runs function(argument) from construction on.
class Thread {
public:
    typedef int EPriority;  // 0: the system's default scheduling
    typedef void* (*Function)(void*);

    // `flag` true makes the thread detached (join() then returns at once).
    Thread(Function function, void* argument, bool flag, EPriority priority);
    virtual ~Thread();

    // Returns once the function has returned. Safe to call more than once.
    void join();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    struct Impl;
    Impl* impl_;
};

// System proxy lookup for a URL. Answers are cached per URL until clearCache().
class LxProxy {
public:
    explicit LxProxy(const std::string& name);
    ~LxProxy();

    // Proxy for an http:// or https:// URL. found is true and host/port are
    // set when the system names a proxy for it; 0, or -1 when the lookup
    // itself failed.
    int getProxyInfoHttp(const std::string& url, bool& found, std::string& host, short& port);
    int getProxyInfoHttps(const std::string& url, bool& found, std::string& host, short& port);

    // Starts a thread that asks again for every URL asked so far, every
    // LX_PROXY_POLL_SECONDS, and calls callback(context) when an answer
    // changes. 0, or -1 when it cannot start.
    static int startMonitorProxy(void (*callback)(void*), void* context);
    static void stopMonitorProxy(void (*callback)(void*));
    static int clearCache();

private:
    std::string name_;
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_UTIL_H
