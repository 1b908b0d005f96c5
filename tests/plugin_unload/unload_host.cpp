// A host process that loads libfeedback with dlopen, runs every command
// once, finalizes, unloads it and then goes on logging through protobuf
// itself; then loads and initializes it again, and a third time unloads it
// without finalizing. Nothing of the plug-in may run once its code is
// unmapped, and the host's own protobuf lines reach the host's handler while
// the plug-in is loaded. Exits 0 when every check held.
//
// usage: plugin_unload_host PATH-OF-libfeedback.so
#include <google/protobuf/stubs/logging.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostChecks.h"
#include "LoadedPlugin.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "RecordingJournal.h"
#include "TestProductRoot.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

// The host's own protobuf log handler, installed for the later rounds.
std::mutex g_hostLinesMutex;
std::vector<std::string> g_hostLines;  // guarded by g_hostLinesMutex

void hostLogHandler(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    std::lock_guard<std::mutex> lock(g_hostLinesMutex);
    g_hostLines.push_back(message);
}

bool hostSaw(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_hostLinesMutex);
    for (const std::string& line : g_hostLines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

void ignoreNotification(int, const void*, int) {}

template <typename Message>
std::string encode(const Message& message) {
    return message.SerializePartialAsString();
}

ProxyData proxyRequest() {
    ProxyData proxy;
    proxy.set_use_sys_proxy(false);
    proxy.set_use_proxy(true);
    proxy.set_protocol(0);
    proxy.set_server_addr("127.0.0.1");
    proxy.set_port(3128);
    proxy.set_need_password(true);
    proxy.set_user_name("host-user");
    proxy.set_password("host-password");
    return proxy;
}

// Every command of the table once (set server twice: once complete, once
// lacking a required field, which makes protobuf itself log a line inside
// the plug-in).
void runEveryCommand(LoadedPlugin& plugin, const std::string& certificate) {
    DebugOption debug;
    debug.set_plugins(1);
    debug.set_debug_level(7);
    CHECK(plugin.run(0x102, encode(debug)) == LXP_OK);

    FbServerInfo server;
    server.set_fbe_server_host("feedback.example");
    server.set_fbe_port(443);
    server.set_fbe_cert(certificate);
    CHECK(plugin.run(0x20000, encode(server)) == LXP_OK);
    server.clear_fbe_cert();
    CHECK(plugin.run(0x20000, encode(server)) == LXP_MISSING_REQUIRED);

    std::string output;
    FbServerInfo serverReply;
    CHECK(plugin.run(0x20001, "", &output) == LXP_OK);
    CHECK(serverReply.ParseFromString(output) &&
          serverReply.fbe_server_host() == "feedback.example");

    CHECK(plugin.run(0x20002, encode(proxyRequest())) == LXP_OK);
    FbProxyInfo proxyReply;
    CHECK(plugin.run(0x20003, "", &output) == LXP_OK);
    CHECK(proxyReply.ParseFromString(output) && proxyReply.user_name() == "host-user");

    FbFeedBack record;
    record.set_module_name("unload.host");
    record.set_blob_data("payload");
    CHECK(plugin.run(0x20004, encode(record)) == LXP_OK);
    CHECK(plugin.run(0x20006, "") == LXP_OK);
    CHECK(plugin.run(0x20005, "") == LXP_OK);

    ProxyData keychain;
    keychain.set_protocol(0);
    keychain.set_server_addr("127.0.0.1");
    keychain.set_port(3128);
    keychain.set_user_name("keychain-user");
    keychain.set_password("keychain-password");
    CHECK(plugin.run(0x20096, encode(keychain)) == LXP_OK);
    CHECK(plugin.run(0x20097, "") == LXP_OK);

    StringType guid;
    CHECK(plugin.run(0x20007, "", &output) == LXP_OK);
    CHECK(guid.ParseFromString(output) && !guid.value().empty());
}

// Threads of this process; after an unload there are as many as before the
// load: no thread of the plug-in, its engine or its libraries is left.
size_t threadCount() {
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         it != std::filesystem::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

size_t callCount(const TestProductRoot& root, const char* function) {
    return callsTo(root.journal(), function).size();
}

// One load of the plug-in: initialize, every command, then (when
// `finalizeFirst`) finalize, and unload.
void driveOnce(const TestProductRoot& root, const std::string& library, int round,
               bool finalizeFirst) {
    std::fprintf(stderr, "round %d: load, initialize, run every command, %s\n", round,
                 finalizeFirst ? "finalize, unload" : "unload without finalize");
    const size_t threadsBefore = threadCount();
    LoadedPlugin plugin(library);
    if (!plugin.ok()) {
        std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), plugin.error().c_str());
        ++hostCheckFailures();
        return;
    }
    plugin.setNotificationCallback(ignoreNotification);
    CHECK(plugin.initialize() == LXP_OK);
    waitForJournal(root.journalPath(), [&](const Journal& journal) {
        return callsTo(journal, "LX_FB_startService").size() >= static_cast<size_t>(round);
    });
    runEveryCommand(plugin, root.root() + "/client.pem");
    const std::string whileLoaded = "host line while round " + std::to_string(round) + " is loaded";
    GOOGLE_LOG(WARNING) << whileLoaded;
    if (round > 1) CHECK(hostSaw(whileLoaded));
    if (finalizeFirst) plugin.finalize();
    CHECK(plugin.close());
    CHECK(threadCount() == threadsBefore);
    // Either way the engine is stopped and released by the time dlclose returns.
    CHECK(callCount(root, "LX_FB_uninitEng") == static_cast<size_t>(round));
    CHECK(callCount(root, "LX_FB_freeCtx") == static_cast<size_t>(round));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-libfeedback.so\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    // Sanitizer runtimes start a thread of their own with the first thread
    // a process makes; it must not count as one the plug-in left.
    std::thread([] {}).join();
    TestProductRoot root;
    prepareHostRoot(root);

    // Round 1 with protobuf's own handler in place, as a host that never
    // sets one: its line after the unload goes to stderr.
    driveOnce(root, library, 1, true);
    GOOGLE_LOG(WARNING) << "host line after the first unload";

    // Round 2 with a handler of the host's own, set before the plug-in loads.
    google::protobuf::SetLogHandler(&hostLogHandler);
    driveOnce(root, library, 2, true);
    GOOGLE_LOG(WARNING) << "host line after the second unload";
    CHECK(hostSaw("host line after the second unload"));
    // The plug-in's own protobuf line went to the plug-in's log, not to the host.
    CHECK(!hostSaw("lum.obrix.FbServerInfo"));
    CHECK(root.readLog().find("lum.obrix.FbServerInfo") != std::string::npos);

    // Round 3: the host unloads without finalizing.
    driveOnce(root, library, 3, false);
    GOOGLE_LOG(WARNING) << "host line after the third unload";
    CHECK(hostSaw("host line after the third unload"));
    CHECK(google::protobuf::SetLogHandler(nullptr) == &hostLogHandler);

    if (hostCheckFailures() != 0) std::fprintf(stderr, "%d checks failed\n", hostCheckFailures());
    return hostCheckFailures() == 0 ? 0 : 1;
}
