// A stand-in feedback plug-in for the obrix-host tests: the six exports and
// a table of the eleven commands, whose handlers journal their input and
// answer canned outputs. Steered by the environment:
//   FAKE_PLUGIN_JOURNAL      file that every call is appended to
//   FAKE_PLUGIN_ID           id to report instead of 512
//   FAKE_PLUGIN_INIT_RESULT  result of LxPluginInitialize
//   FAKE_SEND_FAIL_EVERY     every Nth send returns 20001
//   FAKE_NO_GUID             get guid returns 20000
// It writes the plug-in's log ($LUMORANDIX_ROOT/var/log/...) with the lines
// of the real one that obrix-host follows:
//   FAKE_ENGINE_START        "up" (default): a worker thread logs that the
//                            engine service started; "fail": it logs a
//                            start-up error; "silent": it logs nothing
//   FAKE_ENGINE_DELAY_MS     the worker waits this long first
//   FAKE_SET_SERVER_RESULT   set-server logs a warning and returns this
//   FAKE_SEND_RESULT         send returns this; a result other than 0 queues
//                            the record for the retry monitor
//   FAKE_RETRY               "ok" (default): the monitor sends queued records,
//                            each after FAKE_RETRY_DELAY_MS; "never": they
//                            stay queued
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "LxLog.h"
#include "LxPlugin.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"

namespace {

std::mutex g_mutex;  // guards the journal file and g_sends
int g_sends = 0;
LxPluginNotifyFunc g_notify = nullptr;  // set by the host before initialize
void* g_log = nullptr;                  // from initialize to finalize

// The retry queue and its monitor thread.
std::mutex g_queue_mutex;  // guards g_queued and g_stopping
std::condition_variable g_queue_changed;
int g_queued = 0;
bool g_stopping = false;
std::thread g_monitor;
std::thread g_worker;

int EnvInt(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::string EnvText(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

void Journal(const std::string& line) {
    const char* path = std::getenv("FAKE_PLUGIN_JOURNAL");
    if (path == nullptr) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

std::string Hex(const void* data, int length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; data != nullptr && i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

void JournalCall(int cmd, const void* in, int in_length) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", cmd);
    Journal(std::string("cmd ") + id + " " + Hex(in, in_length));
}

void Log(int level, const char* text) { LxccWriteDbgLog(g_log, level, "%s", text); }

void StartEngine() {
    std::this_thread::sleep_for(std::chrono::milliseconds(EnvInt("FAKE_ENGINE_DELAY_MS", 0)));
    const std::string mode = EnvText("FAKE_ENGINE_START", "up");
    if (mode == "up") {
        Journal("engine up");
        Log(6, "fbeService end to start service");
    } else if (mode == "fail") {
        Log(3, "fbeService setFbeServer failed -1");
    }
}

void RetryQueued() {
    Log(6, "fbeErrorMonitorService start monitor thread");
    const bool retries = EnvText("FAKE_RETRY", "ok") == "ok";
    std::unique_lock<std::mutex> lock(g_queue_mutex);
    for (;;) {
        g_queue_changed.wait(lock, [retries] { return g_stopping || (retries && g_queued > 0); });
        if (g_stopping) return;
        const auto delay = std::chrono::milliseconds(EnvInt("FAKE_RETRY_DELAY_MS", 0));
        if (g_queue_changed.wait_for(lock, delay, [] { return g_stopping; })) return;
        --g_queued;
        Log(6, "sendFeedBack send feedback OK");
        Journal("retried");
    }
}

// Raised from a thread of the plug-in's own, as the real one does.
void Notify(int code) {
    std::thread([code] {
        if (g_notify != nullptr) g_notify(code, nullptr, 0);
    }).join();
}

int Output(const google::protobuf::MessageLite& message, void** out, int* out_length) {
    if (out == nullptr || out_length == nullptr) return LXP_BAD_PARAMETER;
    *out_length = static_cast<int>(message.ByteSizeLong());
    *out = nullptr;
    if (*out_length == 0) return LXP_OK;
    *out = std::malloc(static_cast<size_t>(*out_length));
    if (*out == nullptr) return LXP_NO_MEMORY;
    return message.SerializeToArray(*out, *out_length) ? LXP_OK : LXP_FAILED;
}

int JournalOnly(int cmd, const void* in, int in_length, void**, int*) {
    JournalCall(cmd, in, in_length);
    return LXP_OK;
}

int SetDebugLevel(int cmd, const void* in, int in_length, void**, int*) {
    JournalCall(cmd, in, in_length);
    lum::obrix::DebugOption option;
    option.ParseFromArray(in, in_length);
    return static_cast<unsigned>(option.debug_level()) >= 8 ? LXP_BAD_PARAMETER : LXP_OK;
}

int SetServer(int cmd, const void* in, int in_length, void**, int*) {
    JournalCall(cmd, in, in_length);
    const int result = EnvInt("FAKE_SET_SERVER_RESULT", 0);
    if (result != 0) Log(4, "setFbeServer stat /nonexistent.pem failed");
    return result;
}

int GetServer(int cmd, const void* in, int in_length, void** out, int* out_length) {
    JournalCall(cmd, in, in_length);
    lum::obrix::FbServerInfo info;
    info.set_fbe_server_host("fb.example.test");
    info.set_fbe_port(8443);
    info.set_fbe_cert("/certs/client.pem");
    info.set_product_lang_code(1033);
    return Output(info, out, out_length);
}

std::string OwnCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Also journals whether the password can be read from the process's arguments.
int SetProxy(int cmd, const void* in, int in_length, void**, int*) {
    JournalCall(cmd, in, in_length);
    lum::obrix::ProxyData proxy;
    proxy.ParseFromArray(in, in_length);
    if (!proxy.password().empty()) {
        const bool visible = OwnCommandLine().find(proxy.password()) != std::string::npos;
        Journal(std::string("password-in-arguments ") + (visible ? "1" : "0"));
    }
    return LXP_OK;
}

int GetProxy(int cmd, const void* in, int in_length, void** out, int* out_length) {
    JournalCall(cmd, in, in_length);
    lum::obrix::FbProxyInfo info;
    info.set_use_sys_proxy(false);
    info.set_use_proxy(true);
    info.set_protocol(1);
    info.set_server_addr("proxy.example.test");
    info.set_port(3128);
    info.set_need_password(true);
    info.set_user_name("alice");
    info.set_password("s3cret");
    return Output(info, out, out_length);
}

// The engine's delivery-status file, as a real engine that delivered every
// record it took at once would keep it: obrix-host follows sends through it.
void RecordDelivered() {
    static uint64_t delivered = 0;
    const std::string root = EnvText("LUMORANDIX_ROOT", "");
    if (root.empty()) return;
    const std::string dir =
        root + "/Library/Application Support/Lumorandix/common/lib/LXFBE/workdir";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    ++delivered;
    const std::string n = std::to_string(delivered);
    // FAKE_DELIVERY=stuck: the records stay in the spool, the server unreachable.
    const bool stuck = EnvText("FAKE_DELIVERY", "") == "stuck";
    std::ofstream(dir + "/delivery-status.tmp", std::ios::trunc)
        << "lxfb-delivery-status 1\nstream fa4e" << getpid() << "\nstate running\naccepted " << n
        << "\ndelivered " << (stuck ? "0" : n) << "\nrefused 0\nearlier-pending 0\n"
        << (stuck ? "last-error connection refused 127.0.0.1:1\n" : "");
    std::filesystem::rename(dir + "/delivery-status.tmp", dir + "/delivery-status", ignored);
}

int SendFeedback(int cmd, const void* in, int in_length, void**, int*) {
    JournalCall(cmd, in, in_length);
    const int fail_every = EnvInt("FAKE_SEND_FAIL_EVERY", 0);
    int send = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        send = ++g_sends;
    }
    const bool fails = fail_every > 0 && send % fail_every == 0;
    if (send == 1 && !fails) Notify(LXP_NOTIFY_FEEDBACK_WORKING);
    if (fails) Notify(LXP_NOTIFY_FEEDBACK_FAILING);
    if (fails) return LXP_FAILED;
    const int result = EnvInt("FAKE_SEND_RESULT", 0);
    if (result == 0) {
        std::lock_guard<std::mutex> lock(g_mutex);
        RecordDelivered();
    }
    if (result == 0) Log(6, "sendFeedBack send feedback OK");
    if (result != 0) {
        std::lock_guard<std::mutex> lock(g_queue_mutex);
        const std::string line =
            "addFeedbackDataToQueue save feedback data, current num " + std::to_string(++g_queued);
        Log(6, line.c_str());
        g_queue_changed.notify_all();
    }
    return result;
}

int GetGuid(int cmd, const void* in, int in_length, void** out, int* out_length) {
    JournalCall(cmd, in, in_length);
    if (EnvInt("FAKE_NO_GUID", 0) != 0) return LXP_NO_GUID;
    lum::obrix::StringType guid;
    guid.set_value("3b241101-e2bb-4255-8caf-4136c566a962");
    return Output(guid, out, out_length);
}

int ClearProxyCache(int cmd, const void* in, int in_length, void**, int*) {
    JournalCall(cmd, in, in_length);
    Notify(LXP_NOTIFY_PROXY_CHANGED);
    return LXP_OK;
}

int NullHandler(int, const void*, int, void**, int*) { return LXP_OK; }

LxPluginHandlerEntry g_table[] = {
    {0x102, "set debug level", SetDebugLevel},
    {0x20000, "set FBE server info", SetServer},
    {0x20001, "get FBE server info", GetServer},
    {0x20002, "set FBE proxy info", SetProxy},
    {0x20003, "get FBE proxy info", GetProxy},
    {0x20004, "send feedback", SendFeedback},
    {0x20005, "send feedback", JournalOnly},
    {0x20006, "send feedback", JournalOnly},
    {0x20096, "refresh keychain", SetProxy},
    {0x20097, "clear proxy cache", ClearProxyCache},
    {0x20007, "get guid", GetGuid},
};

}  // namespace

extern "C" {

LXP_EXPORT int LxPluginGetId(void) { return EnvInt("FAKE_PLUGIN_ID", 0x200); }

LXP_EXPORT int LxPluginGetHandlers(LxPluginHandlerEntry** table, int* count,
                                   LxPluginHandler* default_handler) {
    if (table == nullptr || count == nullptr || default_handler == nullptr)
        return LXP_BAD_PARAMETER;
    // FAKE_TABLE_WITHOUT=0x20007: a table that lacks that command.
    static LxPluginHandlerEntry trimmed[sizeof g_table / sizeof g_table[0]];
    const long without = std::strtol(EnvText("FAKE_TABLE_WITHOUT", "0").c_str(), nullptr, 0);
    int kept = 0;
    for (const auto& entry : g_table) {
        if (static_cast<long>(entry.id) != without) trimmed[kept++] = entry;
    }
    *table = trimmed;
    *count = kept;
    *default_handler = NullHandler;
    return LXP_OK;
}

LXP_EXPORT int LxPluginInitialize(void) {
    Journal("initialize");
    const std::string root = EnvText("LUMORANDIX_ROOT", "");
    if (!root.empty()) {
        g_log = LxccCreateDbgLog("LxFeedBack",
                                 (root + "/var/log/Lumorandix/LxccCore/LxFeedBack.log").c_str(), 7);
    }
    Log(6, "LxPluginInitialize Enter...");
    const int result = EnvInt("FAKE_PLUGIN_INIT_RESULT", 0);
    if (result != 0) {
        Log(4, "LxPluginInitialize config file is missing");
        return result;
    }
    g_worker = std::thread(StartEngine);
    g_monitor = std::thread(RetryQueued);
    return LXP_OK;
}

LXP_EXPORT void LxPluginFinalize(void) {
    {
        std::lock_guard<std::mutex> lock(g_queue_mutex);
        g_stopping = true;
        g_queue_changed.notify_all();
    }
    if (g_worker.joinable()) g_worker.join();
    if (g_monitor.joinable()) g_monitor.join();
    Journal("finalize");
    LxccReleaseDbgLog(g_log);
    g_log = nullptr;
}

LXP_EXPORT int LxPluginFree(void* buffer) {
    if (buffer != nullptr) Journal("free");
    std::free(buffer);
    return LXP_OK;
}

LXP_EXPORT void LxPluginSetNotificationCallback(LxPluginNotifyFunc callback) {
    g_notify = callback;
}

}  // extern "C"
