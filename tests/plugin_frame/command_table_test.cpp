// The command table as the host reads it, LxPluginGetHandlers' checks and
// the notifier.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "CommandTable.h"
#include "LxGeneral.h"
#include "Notify.h"

using namespace lum::obrix;

namespace {

TEST(CommandTable, EntriesMatchTheHostLayoutByteForByte) {
    const struct {
        uint32_t id;
        const char* name;
    } expected[] = {
        {0x00000102, "set debug level"},
        {0x00020000, "set FBE server info"},
        {0x00020001, "get FBE server info"},
        {0x00020002, "set FBE proxy info"},
        {0x00020003, "get FBE proxy info"},
        {0x00020004, "send feedback"},
        {0x00020005, "send feedback"},
        {0x00020006, "send feedback"},
        {0x00020096, "refresh keychain"},
        {0x00020097, "clear proxy cache"},
        {0x00020007, "get guid"},
    };
    static_assert(sizeof(handlerArr) == 11 * 48, "11 contiguous 48-byte entries");
    ASSERT_EQ(kHandlerCount, 11);

    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(handlerArr);
    for (int i = 0; i < kHandlerCount; ++i) {
        SCOPED_TRACE(expected[i].name);
        const unsigned char* entry = bytes + 48 * i;
        const unsigned char id[4] = {static_cast<unsigned char>(expected[i].id),
                                     static_cast<unsigned char>(expected[i].id >> 8),
                                     static_cast<unsigned char>(expected[i].id >> 16),
                                     static_cast<unsigned char>(expected[i].id >> 24)};
        EXPECT_EQ(std::memcmp(entry, id, 4), 0) << "little-endian id";
        char name[36] = {};
        std::strcpy(name, expected[i].name);
        EXPECT_EQ(std::memcmp(entry + 4, name, sizeof name), 0) << "NUL-padded name";
        void* handler = nullptr;
        std::memcpy(&handler, entry + 40, sizeof handler);
        EXPECT_NE(handler, nullptr);
    }
}

TEST(CommandTable, GetHandlersRefusesANullPointerAndWritesNothing) {
    LxPluginHandlerEntry* const tableSentinel = reinterpret_cast<LxPluginHandlerEntry*>(0x1);
    const LxPluginHandler handlerSentinel = reinterpret_cast<LxPluginHandler>(0x2);
    for (int nullArgument = 0; nullArgument < 3; ++nullArgument) {
        LxPluginHandlerEntry* table = tableSentinel;
        int count = -7;
        LxPluginHandler defaultHandler = handlerSentinel;
        EXPECT_EQ(
            getHandlers(nullArgument == 0 ? nullptr : &table, nullArgument == 1 ? nullptr : &count,
                        nullArgument == 2 ? nullptr : &defaultHandler),
            LXP_BAD_PARAMETER)
            << "null argument " << nullArgument;
        EXPECT_EQ(table, tableSentinel);
        EXPECT_EQ(count, -7);
        EXPECT_EQ(defaultHandler, handlerSentinel);
    }
}

TEST(CommandTable, GetHandlersHandsOutTheTableAndANullHandlerThatTouchesNothing) {
    LxPluginHandlerEntry* table = nullptr;
    int count = 0;
    LxPluginHandler defaultHandler = nullptr;
    ASSERT_EQ(getHandlers(&table, &count, &defaultHandler), LXP_OK);
    EXPECT_EQ(table, &handlerArr[0]);
    EXPECT_EQ(count, 11);
    ASSERT_EQ(defaultHandler, &nullHandler);

    void* out = reinterpret_cast<void*>(0x3);
    int outLen = 99;
    EXPECT_EQ(defaultHandler(0x999, "x", 1, &out, &outLen), LXP_OK);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x3));
    EXPECT_EQ(outLen, 99);
}

TEST(PluginAbi, ResultAndNotificationCodesKeepTheirNumbers) {
    const struct {
        const char* name;
        int actual;
        int expected;
    } codes[] = {
        {"LXP_OK", LXP_OK, 0},
        {"LXP_NO_GUID", LXP_NO_GUID, 20000},
        {"LXP_FAILED", LXP_FAILED, 20001},
        {"LXP_BAD_PARAMETER", LXP_BAD_PARAMETER, 20002},
        {"LXP_NO_MEMORY", LXP_NO_MEMORY, 20006},
        {"LXP_MISSING_REQUIRED", LXP_MISSING_REQUIRED, 20010},
        {"LXP_NOTIFY_FEEDBACK_FAILING", LXP_NOTIFY_FEEDBACK_FAILING, 1212},
        {"LXP_NOTIFY_FEEDBACK_WORKING", LXP_NOTIFY_FEEDBACK_WORKING, 1213},
        {"LXP_NOTIFY_PROXY_CHANGED", LXP_NOTIFY_PROXY_CHANGED, 1236},
        {"plug-in id", kPluginId, 512},
    };
    for (const auto& c : codes) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// dataLen starts at -1 so that a delivered length of 0 can be told from no delivery.
struct Received {
    int calls = 0;
    int code = 0;
    int dataLen = -1;
};
// Global because the callback is a plain function pointer without a context argument.
Received g_received;

void recordNotification(int code, const void*, int dataLen) {
    ++g_received.calls;
    g_received.code = code;
    g_received.dataLen = dataLen;
}

TEST(Notify, GoesToTheHostCallbackUntilItIsCleared) {
    EXPECT_EQ(g_notify.load(), &LxPluginNullNotify);
    notifyHost(LXP_NOTIFY_FEEDBACK_FAILING);  // nobody listens yet

    g_received = {};
    setNotificationCallback(&recordNotification);
    notifyHost(LXP_NOTIFY_PROXY_CHANGED);
    EXPECT_EQ(g_received.calls, 1);
    EXPECT_EQ(g_received.code, 1236);
    EXPECT_EQ(g_received.dataLen, 0);  // a serialized, empty NullObject

    setNotificationCallback(nullptr);
    EXPECT_EQ(g_notify.load(), &LxPluginNullNotify);
    notifyHost(LXP_NOTIFY_FEEDBACK_WORKING);
    EXPECT_EQ(g_received.calls, 1);
}

}  // namespace
