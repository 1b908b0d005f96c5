// Nothing thrown reaches the host; outputs leave through one helper;
// protobuf's complaints from the plug-in's code go to the debug log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <google/protobuf/stubs/logging.h>

#include "Boundary.h"
#include "HandlerOutput.h"
#include "Notify.h"
#include "ProtobufLog.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "TestLog.h"

using namespace lum::obrix;

namespace {

TEST(Boundary, EveryKindOfExceptionBecomesFailedWithALogLine) {
    const struct {
        const char* what;
        void (*body)();
        const char* logLine;
    } cases[] = {
        {"std::string", [] { throw std::string("fail to get the lock"); },
         "probe failed: fail to get the lock"},
        {"std::exception", [] { throw std::runtime_error("boom"); }, "probe failed: boom"},
        {"anything else", [] { throw 42; }, "probe failed: unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestLog log;
        EXPECT_EQ(callAtBoundary("probe", c.body), LXP_FAILED);
        EXPECT_NE(log.text().find(c.logLine), std::string::npos) << log.text();
    }
}

TEST(Boundary, PassesResultsThrough) {
    EXPECT_EQ(callAtBoundary("probe", [] { return LXP_NO_GUID; }), LXP_NO_GUID);
    EXPECT_EQ(callAtBoundary("probe", [] {}), LXP_OK);
}

int throwingHandler(int, const void*, int, void**, int*) {
    throw std::string("fail to pthread_mutex_init");
}
constexpr char kThrowingHandler[] = "throwingHandler";

TEST(Boundary, TableHandlersAreGuarded) {
    TestLog log;
    LxPluginHandler handler = &boundaryHandler<&throwingHandler, kThrowingHandler>;
    EXPECT_EQ(handler(1, nullptr, 0, nullptr, nullptr), LXP_FAILED);
    EXPECT_NE(log.text().find("throwingHandler failed: fail to pthread_mutex_init"),
              std::string::npos);
}

std::vector<std::string> g_hostLines;
void hostHandler(google::protobuf::LogLevel, const char*, int, const std::string& message) {
    g_hostLines.push_back(message);
}
void otherHandler(google::protobuf::LogLevel, const char*, int, const std::string&) {}

bool parseIncompleteServer() {
    FbServerInfo server;
    return server.ParseFromArray("\x0A\x01h", 3);  // lacks two required fields
}

TEST(ProtobufLog, PluginLinesGoToTheDebugLogAndTheHostsToItsHandler) {
    google::protobuf::LogHandler* before = google::protobuf::SetLogHandler(&hostHandler);
    g_hostLines.clear();
    TestLog log;
    installProtobufLogHandler();
    installProtobufLogHandler();  // a second start-up keeps the first handler found

    callAtBoundary("probe", [] { EXPECT_FALSE(parseIncompleteServer()); });
    EXPECT_NE(log.text().find("protobuf"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("lum.obrix.FbServerInfo"), std::string::npos) << log.text();
    EXPECT_TRUE(g_hostLines.empty());

    EXPECT_FALSE(parseIncompleteServer());  // the host's own code
    // A notification runs the host's callback: its lines are the host's too.
    setNotificationCallback([](int, const void*, int) { parseIncompleteServer(); });
    callAtBoundary("probe", [] { notifyHost(LXP_NOTIFY_FEEDBACK_WORKING); });
    setNotificationCallback(nullptr);
    EXPECT_EQ(g_hostLines.size(), 2u);

    removeProtobufLogHandler();
    EXPECT_EQ(google::protobuf::SetLogHandler(&hostHandler), &hostHandler) << "put back";

    // A handler set after the plug-in's stays when the plug-in's goes.
    installProtobufLogHandler();
    google::protobuf::SetLogHandler(&otherHandler);
    removeProtobufLogHandler();
    EXPECT_EQ(google::protobuf::SetLogHandler(before), &otherHandler);
}

TEST(HandlerOutput, RefusesNullSlots) {
    StringType message;
    message.set_value("x");
    void* out = reinterpret_cast<void*>(0x1);
    int outLen = 5;
    EXPECT_EQ(writeHandlerOutput(message, nullptr, &outLen), LXP_BAD_PARAMETER);
    EXPECT_EQ(writeHandlerOutput(message, &out, nullptr), LXP_BAD_PARAMETER);
    EXPECT_EQ(outLen, 5);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
}

TEST(HandlerOutput, EmptyOutputIsANullBuffer) {
    void* out = reinterpret_cast<void*>(0x1);
    int outLen = 5;
    EXPECT_EQ(writeHandlerOutput(NullObject(), &out, &outLen), LXP_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 0);
}

TEST(HandlerOutput, WritesTheEncodingIntoAMallocBuffer) {
    StringType message;
    message.set_value("abc");
    void* out = nullptr;
    int outLen = 0;
    ASSERT_EQ(writeHandlerOutput(message, &out, &outLen), LXP_OK);
    ASSERT_EQ(outLen, 5);
    EXPECT_EQ(std::string(static_cast<char*>(out), outLen), std::string("\x0A\x03"
                                                                        "abc"));
    std::free(out);
}

TEST(HandlerOutput, MessageMissingRequiredFieldsFailsWithoutThrowing) {
    TestLog log;
    FbServerInfo incomplete;
    incomplete.set_fbe_server_host("host");
    void* out = nullptr;
    int outLen = 0;
    EXPECT_EQ(writeHandlerOutput(incomplete, &out, &outLen), LXP_FAILED);
    EXPECT_EQ(outLen, 6);
    EXPECT_NE(out, nullptr) << "the buffer is handed over all the same";
    std::free(out);
    EXPECT_NE(log.text().find("cannot serialize lum.obrix.FbServerInfo"), std::string::npos);
}

}  // namespace
