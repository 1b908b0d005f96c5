// The feedback command handlers. Each follows the handler convention of
// LxPlugin.h: a setting is written back to the settings file (under the
// settings write lock) before it is applied to the engine, and the engine's
// status of applying it is the command's result. A setting that cannot be
// saved is neither kept nor applied (see storeSettings).
#include "FeedbackCommands.h"

#include <pthread.h>

#include <cstring>
#include <string>

#include "EngineSettings.h"
#include "HandlerOutput.h"
#include "LxLogging.h"
#include "LxPlugin.h"
#include "LxUtil.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "PluginState.h"
#include "Credentials.h"
#include "LxConfig.h"
#include "Locks.h"
#include "SendFeedback.h"
#include "SendSettings.h"

namespace lum {
namespace obrix {
namespace {

// An input the handlers may parse: present and of positive length. A
// negative length would make the parser abort, so it counts as empty.
bool hasInput(const void* in, int inLen) { return in != nullptr && inLen > 0; }

// Makes `updated` the plug-in's settings: first in the settings file, then
// in g_fbeCfg. The caller holds the write lock. A value the file cannot hold
// is refused with 20002, and a save that fails answers 20001 (the store's
// own error number goes to the log: its values overlap the engine's
// statuses, which a set command also answers); either way nothing changes,
// on disk or in memory, so a failure is never reported as success nor
// silently lost at the next start.
int storeSettings(const FbGeneralCfg& updated, const char* caller) {
    if (g_cfg == nullptr) return LXP_FAILED;
    if (!g_cfg->set(updated, "General")) {
        LXLOG(LX_LOG_ERROR, caller, "refused a value the settings file cannot hold");
        return LXP_BAD_PARAMETER;
    }
    if (!g_cfg->save()) {
        const int error = g_cfg->getLastError();
        g_cfg->set(g_fbeCfg, "General");
        LXLOG(LX_LOG_ERROR, caller, "cannot save the settings to %s, error %d",
              g_cfg->filePath().c_str(), error);
        return LXP_FAILED;
    }
    g_fbeCfg.CopyFrom(updated);
    return LXP_OK;
}

// The stored (enciphered) credential in plain text, "" when absent or too
// long to decipher.
std::string storedPlain(bool present, const std::string& enciphered) {
    std::string plain;
    if (present) decipherCredential(enciphered, plain);
    return plain;
}

bool sameAsStored(const ProxyData& request) {
    if (request.use_sys_proxy() != g_fbeCfg.use_sys_proxy() ||
        request.use_proxy() != g_fbeCfg.use_proxy() || request.protocol() != g_fbeCfg.protocol() ||
        request.server_addr() != g_fbeCfg.server_addr() || request.port() != g_fbeCfg.port() ||
        request.need_password() != g_fbeCfg.need_password())
        return false;
    std::string user = storedPlain(g_fbeCfg.has_user_name(), g_fbeCfg.user_name());
    WipeOnExit<std::string> wipeUser(user);
    std::string password = storedPlain(g_fbeCfg.has_password(), g_fbeCfg.password());
    WipeOnExit<std::string> wipePassword(password);
    return request.user_name() == user && request.password() == password;
}

int setFeedbackSwitch(bool enabled, const char* name) {
    ConfigWriteLock lock;
    FbGeneralCfg updated(g_fbeCfg);
    updated.set_enable_feedback(enabled);
    const int stored = storeSettings(updated, name);
    if (stored != LXP_OK) return stored;
    LXLOG(LX_LOG_DEBUG, name, "set to %d", enabled ? 1 : 0);
    return LXP_OK;
}

}  // namespace

int setFbeServer(int cmd, const void* in, int inLen, void** out, int* outLen) {
    if (!hasInput(in, inLen)) {
        LXLOG(LX_LOG_ERROR, "setFbeServer", "Bad paramater setFbeServer( %d, %p, %i, %p, %p )", cmd,
              in, inLen, static_cast<void*>(out), static_cast<void*>(outLen));
        return LXP_BAD_PARAMETER;
    }
    FbServerInfo request;
    request.ParseFromArray(in, inLen);
    if (!request.has_fbe_server_host() || !request.has_fbe_port() || !request.has_fbe_cert()) {
        return LXP_MISSING_REQUIRED;
    }
    {
        ConfigWriteLock lock;
        FbGeneralCfg updated(g_fbeCfg);
        updated.set_fbe_server_host(request.fbe_server_host());
        updated.set_fbe_port(request.fbe_port());
        updated.set_fbe_cert(request.fbe_cert());
        if (request.has_product_lang_code()) {
            LXLOG(LX_LOG_DEBUG, "setFbeServer", "product_lang_code is %d",
                  request.product_lang_code());
            updated.set_product_lang_code(request.product_lang_code());
        }
        const int stored = storeSettings(updated, "setFbeServer");
        if (stored != LXP_OK) return stored;
    }
    return setFbeServer();
}

int getFbeServer(int, const void*, int, void** out, int* outLen) {
    if (out == nullptr || outLen == nullptr) return LXP_BAD_PARAMETER;
    FbServerInfo reply;
    {
        ConfigReadLock lock;
        reply.set_fbe_server_host(g_fbeCfg.fbe_server_host());
        reply.set_fbe_port(g_fbeCfg.fbe_port());
        reply.set_fbe_cert(g_fbeCfg.fbe_cert());
        reply.set_product_lang_code(g_fbeCfg.product_lang_code());
    }
    return writeHandlerOutput(reply, out, outLen);
}

int setFbeProxy(int cmd, const void* in, int inLen, void** out, int* outLen) {
    if (!hasInput(in, inLen)) {
        LXLOG(LX_LOG_ERROR, "setFbeProxy", "Bad paramater setZQNProxy( %d, %p, %i, %p, %p )", cmd,
              in, inLen, static_cast<void*>(out), static_cast<void*>(outLen));
        return LXP_BAD_PARAMETER;
    }
    ProxyData request;
    WipeOnExit<ProxyData> wipeRequest(request);
    request.ParseFromArray(in, inLen);
    {
        ConfigWriteLock lock;
        if (sameAsStored(request)) return LXP_OK;
        if ((request.use_proxy() && request.server_addr().empty()) ||
            (request.need_password() && request.user_name().empty())) {
            return LXP_BAD_PARAMETER;
        }
        ProxyData stored(request);
        WipeOnExit<ProxyData> wipeStored(stored);
        // The copy's plain credentials are overwritten before the
        // enciphered forms take their place.
        wipeCredentials(stored);
        if ((request.has_user_name() &&
             !encipherCredential(request.user_name(), *stored.mutable_user_name())) ||
            (request.has_password() &&
             !encipherCredential(request.password(), *stored.mutable_password()))) {
            LXLOG(LX_LOG_ERROR, "setFbeProxy",
                  "user name or password of %zu/%zu bytes cannot be enciphered",
                  request.user_name().size(), request.password().size());
            return LXP_BAD_PARAMETER;
        }
        FbGeneralCfg updated(g_fbeCfg);
        updated.set_use_sys_proxy(stored.use_sys_proxy());
        updated.set_use_proxy(stored.use_proxy());
        updated.set_protocol(stored.protocol());
        updated.set_server_addr(stored.server_addr());
        updated.set_port(stored.port());
        updated.set_need_password(stored.need_password());
        updated.set_user_name(stored.user_name());
        updated.set_password(stored.password());
        const int saved = storeSettings(updated, "setFbeProxy");
        if (saved != LXP_OK) return saved;
    }
    return setFbeProxy();
}

int getFbeProxy(int, const void*, int, void** out, int* outLen) {
    if (out == nullptr || outLen == nullptr) return LXP_BAD_PARAMETER;
    FbProxyInfo reply;
    WipeOnExit<FbProxyInfo> wipeReply(reply);
    {
        ConfigReadLock lock;
        reply.set_use_sys_proxy(g_fbeCfg.use_sys_proxy());
        reply.set_use_proxy(g_fbeCfg.use_proxy());
        reply.set_protocol(g_fbeCfg.protocol());
        reply.set_server_addr(g_fbeCfg.server_addr());
        reply.set_port(g_fbeCfg.port());
        reply.set_need_password(g_fbeCfg.need_password());
        // Deciphered straight into the reply, which is wiped on the way out.
        if (g_fbeCfg.has_user_name() && g_fbeCfg.user_name().size() < kCipherBufferSize) {
            decipherCredential(g_fbeCfg.user_name(), *reply.mutable_user_name());
        }
        if (g_fbeCfg.has_password() && g_fbeCfg.password().size() < kCipherBufferSize) {
            decipherCredential(g_fbeCfg.password(), *reply.mutable_password());
        }
    }
    return writeHandlerOutput(reply, out, outLen);
}

int sendFeedBack(int cmd, const void* in, int inLen, void** out, int* outLen) {
    if (!hasInput(in, inLen)) {
        LXLOG(LX_LOG_WARNING, "sendFeedBack", "Bad paramater sendFeedBack( %d, %p, %i, %p, %p )",
              cmd, in, inLen, static_cast<void*>(out), static_cast<void*>(outLen));
        return LXP_BAD_PARAMETER;
    }
    if (!readSendSettings().enableFeedback) {
        LXLOG(LX_LOG_INFO, "sendFeedBack", "feedback disabled");
        return LXP_OK;
    }
    FbFeedBack record;
    record.ParseFromArray(in, inLen);
    return sendFeedBack(record);
}

int enableFB(int, const void*, int, void**, int*) { return setFeedbackSwitch(true, "enableFB"); }

int disableFB(int, const void*, int, void**, int*) { return setFeedbackSwitch(false, "disableFB"); }

int getGUID(int, const void*, int, void** out, int* outLen) {
    const std::string guid(g_guid, strnlen(g_guid, g_guidLen));
    if (guid.empty()) return LXP_NO_GUID;
    if (out == nullptr || outLen == nullptr) return LXP_BAD_PARAMETER;
    StringType reply;
    reply.set_value(guid);
    LXLOG(LX_LOG_DEBUG, "getGUID", "get uuid %s", guid.c_str());
    return writeHandlerOutput(reply, out, outLen);
}

int refreshKeychain(int cmd, const void* in, int inLen, void** out, int* outLen) {
    if (!hasInput(in, inLen)) {
        LXLOG(LX_LOG_ERROR, "refreshKeychain",
              "cmd is %d, in is %p, inLen is %d, out is %p, outLen is %p", cmd, in, inLen,
              static_cast<void*>(out), static_cast<void*>(outLen));
        return LXP_BAD_PARAMETER;
    }
    ProxyData entry;
    WipeOnExit<ProxyData> wipeEntry(entry);
    if (!entry.ParseFromArray(in, inLen)) {
        LXLOG(LX_LOG_ERROR, "refreshKeychain", "failed to parse from input");
        return LXP_NO_MEMORY;
    }
    refreshKeychainPswd(entry);
    return LXP_OK;
}

int clearProxyCache(int, const void*, int, void**, int*) {
    LxProxy::clearCache();
    return LXP_OK;
}

}  // namespace obrix
}  // namespace lum
