#include "EngineSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Credentials.h"
#include "DurableFile.h"
#include "FeedbackWrapper.h"
#include "UniqueFd.h"
#include "LxLogging.h"
#include "LxUtil.h"
#include "Notify.h"
#include "PluginState.h"
#include "PathTrust.h"
#include "RegularFile.h"

namespace lum {
namespace obrix {

// The extra byte holds the terminating NUL of a GUID that fills the whole capacity.
char g_guid[kGuidCapacity + 1] = {};
// Capacity before a GUID is loaded or generated, its length afterwards. checkGuid uses it as the
// size limit, so clearGuid has to restore the capacity before a longer GUID can be loaded.
uint32_t g_guidLen = kGuidCapacity;
std::atomic<bool> g_proxyChanged{false};
std::atomic<void*> g_phCtx{nullptr};
// g_KeychainHttpPassworrd and g_KeychainHttpsPassworrd are defined with the
// other statically constructed state in PluginState.cpp.

namespace {

// Longest texts copied into the engine's blocks; each field has one byte more for the NUL.
constexpr size_t kMaxHostChars = 256;
constexpr size_t kMaxUserChars = 32;
constexpr size_t kMaxPasswordChars = 64;
// A client certificate (PEM certificate and key) is small; anything larger
// is not read into memory.
constexpr off_t kMaxCertificateBytes = 16 * 1024 * 1024;
constexpr int kHttpsPort = 443;

// Copies at most `maxChars` characters of the C text `text` into `field`,
// which holds maxChars + 1 bytes and is already zero.
void copyText(char* field, const char* text, size_t maxChars) {
    memcpy(field, text, strnlen(text, maxChars));
}

int setContextOption(int option, const void* value, int length) {
    return callEngine(&LxfbeWrapper::LX_FB_setCtxOpt, g_phCtx.load(), option, value, length);
}

// Deciphers an enciphered credential and copies at most maxChars of the
// plain text into `field`. Texts of the cipher buffer's size or longer
// leave the field empty.
void decipherInto(char* field, const std::string& enciphered, size_t maxChars) {
    std::string plain;
    if (decipherCredential(enciphered, plain)) copyText(field, plain.c_str(), maxChars);
    wipeSecret(plain);
}

int proxyTypeForProtocol(int protocol) {
    switch (protocol) {
    case 1:
        return LX_FB_PROXY_SOCKS4;
    case 2:
        return LX_FB_PROXY_SOCKS5;
    default:
        return LX_FB_PROXY_HTTP;  // 0, 3 and any other value
    }
}

// The settings setFbeProxy needs, copied under the read lock.
struct ProxySettings {
    bool useProxy = false;
    int protocol = 0;
    std::string serverAddr;
    uint16_t port = 0;
    bool needPassword = false;
    bool hasUserName = false;
    std::string userName;
    bool hasPassword = false;
    std::string password;
    bool useSysProxy = true;
    std::string fbeServerHost;
    int fbePort = 0;

    ~ProxySettings() {
        wipeSecret(userName);
        wipeSecret(password);
    }
};

void readProxySettings(ProxySettings& out) {
    ConfigReadLock lock;
    out.useProxy = g_fbeCfg.use_proxy();
    out.protocol = g_fbeCfg.protocol();
    out.serverAddr = g_fbeCfg.server_addr();
    out.port = static_cast<uint16_t>(g_fbeCfg.port());
    out.needPassword = g_fbeCfg.need_password();
    out.hasUserName = g_fbeCfg.has_user_name();
    out.userName = g_fbeCfg.user_name();
    out.hasPassword = g_fbeCfg.has_password();
    out.password = g_fbeCfg.password();
    out.useSysProxy = g_fbeCfg.use_sys_proxy();
    out.fbeServerHost = g_fbeCfg.fbe_server_host();
    out.fbePort = g_fbeCfg.fbe_port();
}

void fillConfiguredProxy(const ProxySettings& settings, LX_FB_PROXY_INFO& block) {
    block.type = proxyTypeForProtocol(settings.protocol);
    copyText(block.host, settings.serverAddr.c_str(), kMaxHostChars);
    block.port = settings.port;
    if (!settings.needPassword) return;
    if (settings.hasUserName) decipherInto(block.user, settings.userName, kMaxUserChars);
    if (settings.hasPassword) decipherInto(block.password, settings.password, kMaxPasswordChars);
}

// The system proxy last taken over ("host:port", "" for none); guarded by
// g_appliedProxyMutex.
std::mutex g_appliedProxyMutex;
std::string g_appliedSystemProxy;

// Records `applied` as the system proxy in the engine; true when it differs
// from the one before.
bool systemProxyChanged(const std::string& applied) {
    std::lock_guard<std::mutex> lock(g_appliedProxyMutex);
    const bool changed = applied != g_appliedSystemProxy;
    g_appliedSystemProxy = applied;
    return changed;
}

void notifyProxyChange() {
    notifyHost(LXP_NOTIFY_PROXY_CHANGED);
    LXLOG(LX_LOG_DEBUG, "setFbeProxy", "notify proxy change");
}

void fillSystemProxy(const ProxySettings& settings, LX_FB_PROXY_INFO& block,
                     ProxyOccasion occasion) {
    if (occasion == ProxyOccasion::kChange) notifyProxyChange();
    const bool https = settings.fbePort == kHttpsPort;
    LxProxy proxy("feedback");
    bool found = false;
    std::string host;
    short port = 0;
    if (https) proxy.getProxyInfoHttps("https://" + settings.fbeServerHost, found, host, port);
    else proxy.getProxyInfoHttp("http://" + settings.fbeServerHost, found, host, port);
    if (found && !host.empty()) {
        block.type = LX_FB_PROXY_HTTP;
        copyText(block.host, host.c_str(), kMaxHostChars);
        block.port = static_cast<uint16_t>(port);
    }
    const bool changed =
        systemProxyChanged(std::string(block.host) + ":" + std::to_string(block.port));
    if (occasion == ProxyOccasion::kRetry && changed) notifyProxyChange();

    bool matched = false;
    {
        ConfigReadLock lock;
        const ProxyData& entry = https ? g_KeychainHttpsPassworrd : g_KeychainHttpPassworrd;
        matched = entry.server_addr() == block.host && entry.port() == static_cast<int>(block.port);
        if (matched) {
            copyText(block.user, entry.user_name().c_str(), kMaxUserChars);
            copyText(block.password, entry.password().c_str(), kMaxPasswordChars);
        }
    }
    if (matched) LXLOG(LX_LOG_INFO, "setFbeProxy", "get http proxy info success");
}

}  // namespace

void clearKeychainEntries() {
    for (ProxyData* entry : {&g_KeychainHttpPassworrd, &g_KeychainHttpsPassworrd}) {
        wipeCredentials(*entry);
        entry->Clear();
    }
}

void clearGuid() {
    memset(g_guid, 0, sizeof g_guid);
    g_guidLen = kGuidCapacity;
}

bool checkGuid() {
    const std::string path = LxProductPath(GUID_FILE);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        LXLOG(LX_LOG_INFO, "checkGuid", "file not exsit");
        return false;
    }
    // Anything but a regular file (a FIFO would block the start) counts as
    // unreadable, and a new GUID replaces it.
    lx::UniqueFd file;
    off_t fileSize = 0;
    if (openRegularFile(path, file, fileSize) != FileRead::kOk) {
        LXLOG(LX_LOG_WARNING, "checkGuid", "open file failed");
        return false;
    }
    if (fileSize < 0 || static_cast<uint64_t>(fileSize) > g_guidLen) {
        LXLOG(LX_LOG_WARNING, "checkGuid", "file size too large, len %d",
              static_cast<int>(fileSize));
        return false;
    }
    const size_t size = static_cast<size_t>(fileSize);
    ssize_t count = readUpTo(file.get(), g_guid, size);
    if (count < 0 || static_cast<size_t>(count) < size) {
        LXLOG(LX_LOG_WARNING, "checkGuid", "read file failed, len %d", static_cast<int>(count));
        return false;
    }
    g_guid[count] = '\0';
    g_guidLen = static_cast<uint32_t>(count);
    LXLOG(LX_LOG_INFO, "checkGuid", "guid %s, lenth:%d, len:%d", g_guid, static_cast<int>(count),
          static_cast<int>(g_guidLen));
    return true;
}

int saveGuid(char* buffer, unsigned long length) {
    // Written aside and renamed: a crash or a full disk leaves the previous
    // file (or none), never a truncated GUID that the next start would take
    // for the machine's.
    const std::string target = trustedPathFor(LxProductPath(GUID_FILE), "saveGuid");
    if (target.empty()) return -1;
    DurableOptions options;
    options.checkedFolder = true;
    const DurableResult saved = replaceFileDurably(target, buffer, length, options);
    if (saved.failed == DurableStep::kFolder || saved.failed == DurableStep::kCreate) {
        LXLOG(LX_LOG_WARNING, "saveGuid", "open file failed");
        return -1;
    }
    if (!saved.ok()) {
        LXLOG(LX_LOG_WARNING, "saveGuid", "write guid file failed at %s: %s",
              durableStepName(saved.failed), strerror(saved.error));
        return -1;
    }
    LXLOG(LX_LOG_INFO, "saveGuid", "write guid %.*s to file", static_cast<int>(length), buffer);
    return 0;
}

int genGuid() {
    if (g_fbe == nullptr) return -1;
    int status = callEngine(&LxfbeWrapper::LX_FB_genGuid, g_guid, &g_guidLen);
    if (status == 0) {
        // An engine that reports more than the buffer holds is not believed.
        if (g_guidLen > kGuidCapacity) g_guidLen = kGuidCapacity;
        g_guid[g_guidLen] = '\0';
        return saveGuid(g_guid, g_guidLen);
    }
    LXLOG(LX_LOG_ERROR, "genGuid", "gen guid failed %d", status);
    return status;
}

int setFbeBatchInfo() {
    if (g_fbe == nullptr) return -1;
    struct BatchOption {
        int option;
        int32_t value;
        const char* name;
    };
    static const BatchOption kOptions[] = {
        {LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, 3, "LX_FB_CTX_OPT_BATCH_TIME_INTERVAL"},
        {LX_FB_CTX_OPT_BATCH_ENTRY_NUM, 10, "LX_FB_CTX_OPT_BATCH_ENTRY_NUM"},
        {LX_FB_CTX_OPT_BATCH_POOL_SIZE, 51200, "LX_FB_CTX_OPT_BATCH_POOL_SIZE"},
    };
    int status = 0;
    for (const BatchOption& batch : kOptions) {
        int32_t value = batch.value;
        status = setContextOption(batch.option, &value, sizeof value);
        if (status != 0)
            LXLOG(LX_LOG_ERROR, "setFbeBatchInfo", "set context option %s failed %d", batch.name,
                  status);
    }
    LXLOG(LX_LOG_DEBUG, "setFbeBatchInfo", "setFbeBatchInfo result:%d", status);
    return status;
}

int setFbeServer() {
    if (g_fbe == nullptr) return -1;
    LX_FB_FBS_INFO block;
    memset(&block, 0, sizeof block);
    std::string certificatePath;
    {
        ConfigReadLock lock;
        copyText(block.host, g_fbeCfg.fbe_server_host().c_str(), kMaxHostChars);
        block.port = static_cast<uint16_t>(g_fbeCfg.fbe_port());
        certificatePath = g_fbeCfg.fbe_cert();
    }
    int status = setContextOption(LX_FB_CTX_OPT_FBS_INFO, &block, sizeof block);
    if (status != 0)
        LXLOG(LX_LOG_ERROR, "setFbeServer", "set context option LX_FB_CTX_OPT_FBS_INFO failed %d",
              status);
    LXLOG(LX_LOG_DEBUG, "setFbeServer", "set server:%s, port:%d, result:%d", block.host,
          static_cast<int>(block.port), status);

    struct stat info {};
    if (stat(certificatePath.c_str(), &info) != 0) {
        LXLOG(LX_LOG_WARNING, "setFbeServer", "stat %s failed", certificatePath.c_str());
        return -1;
    }
    // The path comes from a setting: a FIFO or a device there must neither
    // block the caller nor be read.
    lx::UniqueFd file;
    off_t fileSize = 0;
    const FileRead opened = openRegularFile(certificatePath, file, fileSize);
    if (opened == FileRead::kNotRegular)
        LXLOG(LX_LOG_WARNING, "setFbeServer", "%s is not a regular file", certificatePath.c_str());
    if (opened != FileRead::kOk) return status;
    if (fileSize < 0 || fileSize > kMaxCertificateBytes) {
        LXLOG(LX_LOG_WARNING, "setFbeServer", "malloc %d failed", static_cast<int>(fileSize));
        return -1;
    }
    const size_t size = static_cast<size_t>(fileSize);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[size + 1]());
    if (!buffer) {
        LXLOG(LX_LOG_WARNING, "setFbeServer", "malloc %d failed", static_cast<int>(size));
        return -1;
    }
    ssize_t count = readUpTo(file.get(), buffer.get(), size);
    if (count > 0) {
        status = setContextOption(LX_FB_CTX_OPT_CLIENT_CERT, buffer.get(), static_cast<int>(size));
        if (status != 0)
            LXLOG(LX_LOG_ERROR, "setFbeServer",
                  "set context option LX_FB_CTX_OPT_CLIENT_CERT failed %d", status);
        else LXLOG(LX_LOG_DEBUG, "setFbeServer", "set LX_FB_CTX_OPT_CLIENT_CERT OK");
    }
    wipeSecret(buffer.get(), size);  // the file holds the client's private key
    return status;
}

int setFbeProxy() { return applyFbeProxy(ProxyOccasion::kChange); }

int applyFbeProxy(ProxyOccasion occasion) {
    if (g_fbe == nullptr) return -1;
    LX_FB_PROXY_INFO block;
    memset(&block, 0, sizeof block);
    ProxySettings settings;
    readProxySettings(settings);
    if (settings.useProxy) fillConfiguredProxy(settings, block);
    else if (settings.useSysProxy) fillSystemProxy(settings, block, occasion);

    int status = setContextOption(LX_FB_CTX_OPT_PROXY_INFO, &block, sizeof block);
    if (status != 0)
        LXLOG(LX_LOG_ERROR, "setFbeProxy", "set context option LX_FB_CTX_OPT_PROXY_INFO failed %d",
              status);
    LXLOG(LX_LOG_DEBUG, "setFbeProxy", "set proxy:%s, port:%d", block.host,
          static_cast<int>(block.port));
    LXLOG(LX_LOG_DEBUG, "setFbeProxy", "username:%s", maskedCredential(block.user));
    wipeSecret(&block, sizeof block);
    return status;
}

void refreshKeychainPswd(const ProxyData& entry) {
    LXLOG(LX_LOG_DEBUG, "refreshKeychainPswd", "enter");
    ProxyData* stored = nullptr;
    if (entry.protocol() == 3) stored = &g_KeychainHttpsPassworrd;
    if (entry.protocol() == 0) stored = &g_KeychainHttpPassworrd;
    if (stored != nullptr) {
        {
            ConfigWriteLock lock;
            // The replaced credentials do not linger in freed memory.
            wipeCredentials(*stored);
            stored->CopyFrom(entry);
        }
        LXLOG(LX_LOG_DEBUG, "refreshKeychainPswd", "refresh proxy for %s, %d",
              entry.server_addr().c_str(), entry.port());
    } else {
        LXLOG(LX_LOG_NOTICE, "refreshKeychainPswd", "unsupport protocol type %d", entry.protocol());
    }
    applyFbeProxy(ProxyOccasion::kKeychainRefresh);
}

void proxyChangeCallback(void* /*context*/) { g_proxyChanged.store(true); }

}  // namespace obrix
}  // namespace lum
