// Every entry of the plug-in's command table (and the default handler) with
// hostile input, null pointers and lengths that do not match, on a plug-in
// started in a scratch product root with the recording engine. Input: up to
// eight commands, each an entry index, a mode byte (bit 0: in is null,
// bit 1: inLen is 0, bit 2: inLen is negative, bit 3: out is null, bit 4:
// outLen is null), a length (u16) and the input bytes.
//
// Properties: results are the table's codes (engine statuses pass through
// the three commands that apply a setting); a handler without output never
// touches out or outLen; a get with a null pointer writes nothing; every
// output is a malloc'ed buffer of the announced size that parses as the
// command's output message; what a set command took, the matching get reads
// back; notifications carry an empty NullObject.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ByteReader.h"
#include "CommandTable.h"
#include "EngineSettings.h"
#include "FuzzCheck.h"
#include "QuietProtobuf.h"
#include "Lifecycle.h"
#include "LxPlugin.h"
#include "Notify.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "TestProductRoot.h"

using namespace lum::obrix;

namespace {

constexpr int kSetServer = 0x20000, kGetServer = 0x20001, kSetProxy = 0x20002, kGetProxy = 0x20003,
              kSend = 0x20004, kGetGuid = 0x20007;

lxfbtest::TestProductRoot* g_root = nullptr;
LxPluginHandlerEntry* g_table = nullptr;
int g_count = 0;
LxPluginHandler g_default = nullptr;

void onNotify(int code, const void*, int dataLen) {
    FUZZ_CHECK(
        code == LXP_NOTIFY_FEEDBACK_FAILING || code == LXP_NOTIFY_FEEDBACK_WORKING || code == 1236,
        "notification %d", code);
    FUZZ_CHECK(dataLen == 0, "notification %d with %d bytes of data", code, dataLen);
}

void shutDown() {
    pluginFinalize();
    setNotificationCallback(nullptr);
    delete g_root;
    g_root = nullptr;
}

bool appliesSetting(int id) { return id == kSetServer || id == kSetProxy || id == kSend; }
bool hasOutput(int id) { return id == kGetServer || id == kGetProxy || id == kGetGuid; }

// Text as the plug-in keeps credentials: a C string.
std::string asCString(const std::string& text) { return text.substr(0, text.find('\0')); }

struct Reply {
    int result = 0;
    std::string output;
};

// Runs one handler the way the host does, from a fresh start for out and
// outLen, and checks the calling convention.
Reply run(int id, LxPluginHandler handler, const std::string& input, uint8_t mode) {
    const void* in = (mode & 1) ? nullptr : input.data();
    int inLen = static_cast<int>(input.size());
    if (mode & 2) inLen = 0;
    if (mode & 4) inLen = -1 - inLen;
    void* const untouched = reinterpret_cast<void*>(0x5a5a);
    void* out = untouched;
    int outLen = -12345;
    void** outArg = (mode & 8) ? nullptr : &out;
    int* outLenArg = (mode & 16) ? nullptr : &outLen;

    Reply reply;
    reply.result = handler(id, in, inLen, outArg, outLenArg);
    const int r = reply.result;
    if (!appliesSetting(id))
        FUZZ_CHECK(r == LXP_OK || r == LXP_NO_GUID || r == LXP_FAILED || r == LXP_BAD_PARAMETER ||
                       r == LXP_NO_MEMORY || r == LXP_MISSING_REQUIRED,
                   "command 0x%x answered %d", id, r);
    if (!hasOutput(id)) {
        FUZZ_CHECK(out == untouched && outLen == -12345,
                   "command 0x%x without output touched out or outLen", id);
        return reply;
    }
    if (outArg == nullptr || outLenArg == nullptr) {
        FUZZ_CHECK(r == LXP_BAD_PARAMETER || (id == kGetGuid && r == LXP_NO_GUID),
                   "command 0x%x with a null out pointer answered %d", id, r);
        FUZZ_CHECK(out == untouched && outLen == -12345,
                   "command 0x%x wrote through a null out pointer", id);
        return reply;
    }
    if (r != LXP_OK) {
        FUZZ_CHECK(out == untouched || out == nullptr,
                   "command 0x%x failed with %d and left a buffer", id, r);
        return reply;
    }
    FUZZ_CHECK(outLen >= 0 && (outLen == 0) == (out == nullptr),
               "command 0x%x: out %p with outLen %d", id, out, outLen);
    if (out != nullptr) {
        reply.output.assign(static_cast<const char*>(out), static_cast<size_t>(outLen));
        std::free(out);  // what LxPluginFree does; a buffer not from malloc fails here under ASan
    }
    return reply;
}

LxPluginHandler handlerOf(int id) {
    for (int i = 0; i < g_count; ++i)
        if (static_cast<int>(g_table[i].id) == id) return g_table[i].handler;
    std::abort();
}

// The answer of a get command, which must succeed and parse.
template <typename Message>
Message answerOf(int id, const char* what) {
    const Reply got = run(id, handlerOf(id), std::string(), 0);
    Message message;
    FUZZ_CHECK(got.result == LXP_OK && message.ParseFromString(got.output), "%s answered %d", what,
               got.result);
    return message;
}

// What a set command took must be what the matching get answers.
void checkReadBack(int id, const std::string& input, int result) {
    if (result == LXP_BAD_PARAMETER || result == LXP_MISSING_REQUIRED) return;
    if (id == kSetServer) {
        FbServerInfo sent;
        sent.ParsePartialFromString(input);
        const FbServerInfo now = answerOf<FbServerInfo>(kGetServer, "get-server after set-server");
        FUZZ_CHECK(now.fbe_server_host() == sent.fbe_server_host() &&
                       now.fbe_port() == sent.fbe_port() && now.fbe_cert() == sent.fbe_cert(),
                   "get-server does not answer what set-server took");
        if (sent.has_product_lang_code())
            FUZZ_CHECK(now.product_lang_code() == sent.product_lang_code(),
                       "product_lang_code not taken");
    } else if (id == kSetProxy) {
        ProxyData sent;
        sent.ParsePartialFromString(input);
        const FbProxyInfo now = answerOf<FbProxyInfo>(kGetProxy, "get-proxy after set-proxy");
        FUZZ_CHECK(now.use_sys_proxy() == sent.use_sys_proxy() &&
                       now.use_proxy() == sent.use_proxy() && now.protocol() == sent.protocol() &&
                       now.server_addr() == sent.server_addr() && now.port() == sent.port() &&
                       now.need_password() == sent.need_password() &&
                       now.user_name() == asCString(sent.user_name()) &&
                       now.password() == asCString(sent.password()),
                   "get-proxy does not answer what set-proxy took");
    }
}

void checkOutputParses(int id, const Reply& reply) {
    if (reply.result != LXP_OK) return;
    if (id == kGetServer) {
        FbServerInfo info;
        FUZZ_CHECK(info.ParseFromString(reply.output), "get-server output does not parse");
    } else if (id == kGetProxy) {
        FbProxyInfo info;
        FUZZ_CHECK(info.ParseFromString(reply.output), "get-proxy output does not parse");
    } else if (id == kGetGuid) {
        StringType guid;
        FUZZ_CHECK(guid.ParseFromString(reply.output) && !guid.value().empty(), "get-guid output");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lxfuzz::silenceProtobufLog();
    g_root = new lxfbtest::TestProductRoot;
    // The recording engine journals only when asked to; a fuzzing run
    // would fill the disk with it.
    unsetenv("LXFB_REC_JOURNAL");
    const std::string certificate = g_root->root() + "/client.pem";
    lxfbtest::writeFile(certificate,
                        "-----BEGIN CERTIFICATE-----\nfuzz\n-----END CERTIFICATE-----\n");
    g_root->writeFeedbackConf(lxfbtest::PlistDict()
                                  .set("fbe_server_host", "feedback.example")
                                  .set("fbe_port", 443)
                                  .set("fbe_cert", certificate),
                              3);
    g_root->writeUncheckedServiceConf();
    g_root->installEngine(lxfbtest::recordingEnginePath());
    setNotificationCallback(&onNotify);
    FUZZ_CHECK(pluginInitialize() == LXP_OK, "the plug-in does not start");
    std::atexit(shutDown);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (g_phCtx.load() == nullptr && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FUZZ_CHECK(g_phCtx.load() != nullptr, "the engine context never came up");
    FUZZ_CHECK(getHandlers(&g_table, &g_count, &g_default) == LXP_OK && g_count == kHandlerCount,
               "no command table");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lxfuzz::ByteReader reader(data, size);
    for (int step = 0; step < 8 && !reader.empty(); ++step) {
        const int entry = reader.byte() % (g_count + 1);
        const uint8_t mode = reader.byte();
        const std::string input = reader.bytes(reader.u16());
        const bool isDefault = entry == g_count;
        const int id = isDefault ? 0x20099 : static_cast<int>(g_table[entry].id);
        const LxPluginHandler handler = isDefault ? g_default : g_table[entry].handler;

        const Reply reply = run(id, handler, input, mode);
        if (isDefault)
            FUZZ_CHECK(reply.result == LXP_OK, "the default handler answered %d", reply.result);
        checkOutputParses(id, reply);
        if ((mode & 7) == 0) checkReadBack(id, input, reply.result);
    }
    return 0;
}
