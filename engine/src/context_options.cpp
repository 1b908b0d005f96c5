#include "context_options.h"

#include <openssl/crypto.h>

#include <cstring>

#include "errors.h"
#include "lxfbeng.h"

namespace lxfb {
namespace {

// Copies a NUL-terminated field of a fixed-size block; false when the field
// holds no terminator.
bool fieldText(const char* field, size_t size, std::string* out) {
    // strnlen stops at the field's end, so a missing terminator is found without reading past it:
    // in a 4-byte field "abc" plus NUL passes, while "abcd" gives length 4 and is refused.
    const size_t length = strnlen(field, size);
    if (length == size) return false;
    out->assign(field, length);
    return true;
}

bool fieldSecret(const char* field, size_t size, Secret* out) {
    const size_t length = strnlen(field, size);
    if (length == size) return false;
    *out = Secret(field, length);
    return true;
}

int applyServer(ContextOptions* options, const void* value, int length) {
    if (length != static_cast<int>(sizeof(LX_FB_FBS_INFO))) return kErrBadOptionValue;
    LX_FB_FBS_INFO info;
    // Copied out first because the caller's pointer need not be aligned for the struct.
    std::memcpy(&info, value, sizeof info);
    ServerInfo server;
    if (!fieldText(info.host, sizeof info.host, &server.host)) return kErrBadOptionValue;
    if (!server.host.empty() && !isUsableHost(server.host)) return kErrBadOptionValue;
    server.port = info.port;
    options->server = std::move(server);
    return kOk;
}

int parseProxy(const LX_FB_PROXY_INFO& info, ProxyInfo* proxy) {
    if (info.type < LX_FB_PROXY_NONE || info.type > LX_FB_PROXY_SOCKS5) return kErrBadOptionValue;
    proxy->type = info.type;
    if (info.type == LX_FB_PROXY_NONE) return kOk;
    if (!fieldText(info.host, sizeof info.host, &proxy->host) || !isUsableHost(proxy->host) ||
        info.port == 0)
        return kErrBadOptionValue;
    proxy->port = info.port;
    if (!fieldSecret(info.user, sizeof info.user, &proxy->user) ||
        !fieldSecret(info.password, sizeof info.password, &proxy->password))
        return kErrBadOptionValue;
    return kOk;
}

int applyProxy(ContextOptions* options, const void* value, int length) {
    if (length != static_cast<int>(sizeof(LX_FB_PROXY_INFO))) return kErrBadOptionValue;
    LX_FB_PROXY_INFO info;
    std::memcpy(&info, value, sizeof info);
    ProxyInfo proxy;
    const int rc = parseProxy(info, &proxy);
    // Wipes the stack copy of the password before rc is looked at, so refused blocks are wiped
    // too. A plain memset of a dying local could be optimised away.
    OPENSSL_cleanse(&info, sizeof info);
    if (rc == kOk) options->proxy = std::move(proxy);
    return rc;
}

int applyGuid(ContextOptions* options, const void* value, int length) {
    if (length > kMaxGuidBytes) return kErrValueTooLarge;
    std::string guid =
        length > 0 ? std::string(static_cast<const char*>(value), static_cast<size_t>(length))
                   : std::string();
    // It travels in an HTTP header as well.
    for (unsigned char c : guid)
        if (c < 0x21 || c > 0x7e) return kErrBadOptionValue;
    options->guid = std::move(guid);
    return kOk;
}

int applyBatchValue(ContextOptions* options, int option, const void* value, int length) {
    if (length != 4) return kErrBadOptionValue;
    int32_t number;
    std::memcpy(&number, value, sizeof number);
    switch (option) {
    case LX_FB_CTX_OPT_BATCH_TIME_INTERVAL:
        if (number < 0 || number > kMaxBatchIntervalSeconds) return kErrBadOptionValue;
        // Seconds become milliseconds: 5 is stored as 5000. An interval of 0 is accepted, while
        // the two limits below start at 1.
        options->batch.interval = Millis(int64_t{number} * 1000);
        return kOk;
    case LX_FB_CTX_OPT_BATCH_ENTRY_NUM:
        if (number < 1 || number > kMaxBatchEntries) return kErrBadOptionValue;
        options->batch.entries = number;
        return kOk;
    // Stands for LX_FB_CTX_OPT_BATCH_POOL_SIZE, the one other option routed here. A further batch
    // option needs its own case, or it would be stored as bytes.
    default:
        if (number < 1 || number > kMaxBatchBytes) return kErrBadOptionValue;
        options->batch.bytes = number;
        return kOk;
    }
}

}  // namespace

bool isUsableHost(const std::string& host) {
    if (host.empty() || host.size() > 256) return false;
    std::string inner = host;
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']') return false;
        inner = host.substr(1, host.size() - 2);
    }
    for (unsigned char c : inner) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':' ||
                        c == '%';
        if (!ok) return false;
    }
    return true;
}

int applyContextOption(ContextOptions* options, int option, const void* value, int length) {
    if (length < 0 || (length > 0 && value == nullptr)) return kErrInvalidArgument;
    switch (option) {
    case LX_FB_CTX_OPT_FBS_INFO:
        return applyServer(options, value, length);
    case LX_FB_CTX_OPT_CLIENT_CERT:
        if (length > kMaxClientCertBytes) return kErrValueTooLarge;
        options->clientCertPem =
            Secret(static_cast<const char*>(value), static_cast<size_t>(length));
        return kOk;
    case LX_FB_CTX_OPT_GUID:
        return applyGuid(options, value, length);
    case LX_FB_CTX_OPT_PROXY_INFO:
        return applyProxy(options, value, length);
    case LX_FB_CTX_OPT_BATCH_TIME_INTERVAL:
    case LX_FB_CTX_OPT_BATCH_ENTRY_NUM:
    case LX_FB_CTX_OPT_BATCH_POOL_SIZE:
        return applyBatchValue(options, option, value, length);
    default:
        return kErrUnknownOption;
    }
}

}  // namespace lxfb
