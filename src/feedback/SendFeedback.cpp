#include "SendFeedback.h"

#include <charconv>
#include <cstring>
#include <string>

#include "EngineSettings.h"
#include "FeedbackWrapper.h"
#include "LxLogging.h"
#include "LxPlugin.h"
#include "LxUtil.h"
#include "Notify.h"
#include "PluginState.h"
#include "RetryQueue.h"
#include "SendSettings.h"
#include "ServiceThreads.h"

namespace lum {
namespace obrix {

namespace {

const char* const kOsName = "Mac OS";
constexpr int kPlatformCode = 4865;
constexpr int kDefaultLangCode = 1;

// Room for any int in decimal, its sign and the terminator.
using NumberText = char[16];

// The digits "%d" gives, without a formatter's cost on every send.
const char* formatNumber(int value, NumberText& text) {
    *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
    return text;
}

struct Property {
    int number;
    const char* name;
    const char* value;  // the record's or the settings' own text, or one formatted here
};

const char* languageOf(const SendSettings& settings, const FbFeedBack& record, NumberText& text) {
    if (settings.hasLangCode) return formatNumber(settings.langCode, text);
    if (record.has_module_lang()) return record.module_lang().c_str();
    return formatNumber(kDefaultLangCode, text);
}

// Engine calls count text lengths as int; a longer value cannot be passed.
bool fitsEngineLength(size_t length) { return length < static_cast<size_t>(INT32_MAX); }

// Sets the properties in order; 0 or the status of the first refused one.
int setProperties(uint64_t handle, const FbFeedBack& record) {
    const SendSettings settings = readSendSettings();
    NumberText productId, platform, language;
    const Property properties[] = {
        {LX_FB_HANDLE_PROP_SCHEMA_ID, "LX_FB_HANDLE_PROP_SCHEMA_ID", record.module_name().c_str()},
        {LX_FB_HANDLE_PROP_MODULE_ID, "LX_FB_HANDLE_PROP_MODULE_ID", record.module_id().c_str()},
        {LX_FB_HANDLE_PROP_MODULE_VER, "LX_FB_HANDLE_PROP_MODULE_VER",
         record.module_version().c_str()},
        {LX_FB_HANDLE_PROP_PROD_ID, "LX_FB_HANDLE_PROP_PROD_ID",
         formatNumber(settings.productId, productId)},
        {LX_FB_HANDLE_PROP_PROD_VER, "LX_FB_HANDLE_PROP_PROD_VER", settings.productVersion.c_str()},
        {LX_FB_HANDLE_PROP_PROD_PLATFORM, "LX_FB_HANDLE_PROP_PROD_PLATFORM",
         formatNumber(kPlatformCode, platform)},
        {LX_FB_HANDLE_PROP_PROD_LANG_CODE, "LX_FB_HANDLE_PROP_PROD_LANG_CODE",
         languageOf(settings, record, language)},
        {LX_FB_HANDLE_PROP_OS_NAME, "LX_FB_HANDLE_PROP_OS_NAME", kOsName},
        {LX_FB_HANDLE_PROP_OS_VER, "LX_FB_HANDLE_PROP_OS_VER", LxGetOsVersion().c_str()},
    };
    for (const Property& property : properties) {
        // The text ends at its first NUL, as the engine reads it.
        const char* text = property.value;
        const size_t length = strlen(text) + 1;
        int status = fitsEngineLength(length)
                         ? callEngine(&LxfbeWrapper::LX_FB_setHandleProp, handle, property.number,
                                      text, static_cast<int>(length))
                         : kEngineCallSkipped;
        if (status != 0) {
            LXLOG(LX_LOG_WARNING, "sendFeedBack", "set %s %s failed %d", property.name, text,
                  status);
            return status;
        }
        LXLOG(LX_LOG_DEBUG, "sendFeedBack", "set %s %s OK", property.name, text);
    }
    return 0;
}

// Attaches the blob and the path; 0 or the refusing status (onRefused has
// then run).
int attachData(uint64_t handle, const FbFeedBack& record,
               const std::function<void(int)>& onRefused) {
    if (record.has_blob_data() && !record.blob_data().empty()) {
        const std::string& blob = record.blob_data();
        int status =
            fitsEngineLength(blob.size())
                ? callEngine(&LxfbeWrapper::LX_FB_addFbData, handle, LX_FB_DATA_BLOB_DONE,
                             static_cast<const void*>(blob.data()), static_cast<int>(blob.size()))
                : kEngineCallSkipped;
        if (status != 0) {
            LXLOG(LX_LOG_WARNING, "sendFeedBack", "set LX_FB_DATA_BLOB_DONE %.*s failed %d",
                  static_cast<int>(blob.size()), blob.data(), status);
            onRefused(status);
            return status;
        }
        LXLOG(LX_LOG_DEBUG, "sendFeedBack", "addFbData LX_FB_DATA_BLOB_DONE %.*s, size %d OK",
              static_cast<int>(blob.size()), blob.data(), static_cast<int>(blob.size()));
    }
    if (record.has_file_path() && !record.file_path().empty()) {
        const char* path = record.file_path().c_str();
        const size_t length = strlen(path) + 1;
        int status = fitsEngineLength(length)
                         ? callEngine(&LxfbeWrapper::LX_FB_addFbData, handle, LX_FB_DATA_FPATH,
                                      static_cast<const void*>(path), static_cast<int>(length))
                         : kEngineCallSkipped;
        if (status != 0) {
            LXLOG(LX_LOG_WARNING, "sendFeedBack", "set LX_FB_DATA_FPATH %s failed %d", path,
                  status);
            onRefused(status);
            return status;
        }
        LXLOG(LX_LOG_DEBUG, "sendFeedBack", "addFbData LX_FB_DATA_FPATH %s OK", path);
    }
    return 0;
}

int send(uint64_t handle, const std::function<void(int)>& onRefused) {
    int status = callEngine(&LxfbeWrapper::LX_FB_sendFbData, handle, 0);
    if (status != 0) {
        onRefused(status);
        LXLOG(LX_LOG_WARNING, "sendFeedBack", "sendFbData failed %d", status);
        return status;
    }
    noteAcceptedSend();
    // Read before it is cleared: the flag's line is then only read by every
    // send, not written.
    if (g_bFBEServerError.load() && g_bFBEServerError.exchange(false))
        notifyHost(LXP_NOTIFY_FEEDBACK_WORKING);
    LXLOG(LX_LOG_INFO, "sendFeedBack", "send feedback OK");
    return 0;
}

}  // namespace

int attemptSend(const FbFeedBack& record, const std::function<void(int)>& onRefused) {
    if (g_fbe == nullptr) {
        LXLOG(LX_LOG_WARNING, "sendFeedBack", "fbe not init");
        return LXP_FAILED;
    }
    uint64_t handle = 0;
    int status = callEngine(&LxfbeWrapper::LX_FB_createHandle, g_phCtx.load(), &handle);
    if (status != 0) {
        LXLOG(LX_LOG_WARNING, "sendFeedBack", "create handle failed %d", status);
    } else {
        LXLOG(LX_LOG_DEBUG, "sendFeedBack", "create handle %lu OK",
              static_cast<unsigned long>(handle));
        status = setProperties(handle, record);
        if (status == 0) status = attachData(handle, record, onRefused);
        if (status == 0) status = send(handle, onRefused);
    }
    if (handle != 0) callEngine(&LxfbeWrapper::LX_FB_destroyHandle, &handle);
    return status;
}

int sendFeedBack(FbFeedBack& record) {
    if (g_fbe != nullptr && !awaitEngineContext()) {
        // Kept for the context to come, but not reported as taken: the host
        // learns that the engine has not accepted it.
        holdRecord(record);
        LXLOG(LX_LOG_WARNING, "sendFeedBack", "create handle failed %d", kNoContextStatus);
        return kNoContextStatus;
    }
    return attemptSend(record, [&](int status) { addFeedbackDataToQueue(record, status); });
}

}  // namespace obrix
}  // namespace lum
