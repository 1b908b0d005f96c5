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

// The machine's key for NewEncryptStr/NewDecryptStr (32 random bytes, mode
// 0600, its folder 0700), made on first use; relative to the product root.
#define LX_CIPHER_KEY_FILE "/Library/Application Support/Lumorandix/common/keys/settings.key"

// Seconds between two polls of the system-proxy monitor.
#define LX_PROXY_POLL_SECONDS 5

// Resolves an absolute product path under the product root.
std::string LxProductPath(const char* absolutePath);

// Reads the debug level from the settings file `configFile` (a top-level
// "Debug" dictionary holding an integer "level"; 6 when absent) and opens the
// log `logFile` for `module` into *handle. Returns 0, or -1 when the log
// cannot be opened (*handle is then null).
int LxInitDebugByConfig(void** handle, const char* configFile, const char* module,
                        const char* logFile);

// The utility library's own debug level, 0..7 (default 4: warnings and
// errors). Its lines go to stderr in the debug log's line layout, module
// "LxUtil".
void LxSetUtilDebugLevel(int level);

// Runs `callback` once from the process's exit handlers (exit(), or a return
// from main), ahead of the static destructors of every library loaded
// before this call: a later call moves it behind libraries loaded since.
// Null removes it; a library that may be unloaded removes its callback
// before it goes. This library stays loaded, so its handler outlives any
// caller's code.
void LxSetProcessExitCallback(void (*callback)(void));

// Writes the full path of the settings file `fileName` into `buffer` and
// returns `buffer` when the file exists in the settings folder; null when it
// does not exist or the path does not fit in `size` bytes.
char* LxGetFilePath(char* buffer, int size, const char* fileName);

// The running system's version text; owned by the library.
const std::string& LxGetOsVersion();

// Enciphers the NUL-terminated `plain` into `out` (outSize bytes) as
// NUL-terminated printable text: "LXE1:" and base64 of nonce, ciphertext and
// tag (AES-256-GCM with the key in LX_CIPHER_KEY_FILE). The result takes
// 5 + 4 * ceil((len + 28) / 3) + 1 bytes, so a 40960-byte buffer holds the
// form of up to 30686 plain bytes. Returns 0, or -1 (out then holds "") when
// it would not fit, `plain` is 40960 bytes or longer, or there is no key.
int NewEncryptStr(const char* plain, char* out, int outSize);

// Deciphers, in place, an enciphered text in a buffer of at least 40960
// bytes. Text that is not a valid enciphered form, or fails authentication,
// becomes "" (with a warning line on stderr, see LxSetUtilDebugLevel).
// Returns 0, or -1 for such text.
int NewDecryptStr(char* text);

// Why the machine's key could not be used by the last NewEncryptStr or
// NewDecryptStr that needed it, naming the key or its folder and the fault
// ("key /k/settings.key is readable by group or others"); "" when the key
// was used. The key must be this process's user's alone: the file 0600 or
// stricter and its folder not writable by group or others, both owned by
// that user.
std::string LxCipherKeyFault();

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

    // `flag` true makes the thread detached (join() then returns at once and
    // the destructor leaves it running). `priority` is ignored. Throws a
    // std::string when no thread can be started.
    Thread(Function function, void* argument, bool flag, EPriority priority);
    // Joins the thread unless it is detached or already joined.
    virtual ~Thread();

    // Returns once the function has returned. Safe to call more than once.
    void join();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    struct Impl;
    Impl* impl_;
};

// System proxy lookup for a URL through libproxy (the environment's
// http_proxy, https_proxy and no_proxy on a headless machine; changes made
// after start-up are seen). Answers are cached per URL until clearCache().
// Only an "http://host[:port]" answer counts as a proxy; libproxy 0.4 hands
// a value without a scheme back as it stands, which is therefore no proxy,
// and it ignores no_proxy=*.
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
    // changes (the answer kept for the next lookup is the fresh one). Several
    // callbacks may be registered. 0, or -1 for a null callback or when the
    // thread cannot start.
    static int startMonitorProxy(void (*callback)(void*), void* context);
    // Removes `callback`; the thread stops and is joined once no callback is
    // left. No call of `callback` runs after this returns.
    static void stopMonitorProxy(void (*callback)(void*));
    static int clearCache();

private:
    std::string name_;
};

}  // namespace obrix
}  // namespace lum

#endif  // LX_UTIL_H
