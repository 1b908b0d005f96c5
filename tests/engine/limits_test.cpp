// Limits and the validation of what callers pass in.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "ForkedChild.h"
#include "engine_fixture.h"

namespace lxfb_test {
namespace {

// The codes are spelled out as numbers, so a change to a value the engine returns fails the tests
// that compare against it.
constexpr int kErrInvalidArgument = -1;
constexpr int kErrUnknownOption = -4;
constexpr int kErrBadOptionValue = -5;
constexpr int kErrUnknownHandle = -6;
constexpr int kErrUnknownProperty = -7;
constexpr int kErrUnknownDataKind = -8;
constexpr int kErrRecordTooLarge = -10;
constexpr int kErrFileUnreadable = -11;
constexpr int kErrSpoolFull = -14;
constexpr int kErrDiskWrite = -15;
constexpr int kErrWorkDirBusy = -17;
constexpr int kErrBufferTooSmall = -19;
constexpr int kErrAlreadySent = -23;
constexpr size_t kMiB = 1 << 20;

using LimitsTest = EngineTest;

TEST_F(LimitsTest, SpoolCapRefusesOnceFull) {
    std::ofstream(engineDir_ + "/lxfbeng.conf") << "spool_cap = 64M\n";
    void* ctx = startedContext(0);  // nothing is ever acknowledged
    TestRecord big;
    // Each record is 4096 bytes short of 16 MiB, so four take 67,092,480 bytes and leave 16,384 of
    // the 64 MiB for whatever the spool adds around them.
    big.blob = std::string(16 * kMiB - 4096, 'b');
    // Four such records fit under 64 MiB; a fifth would not.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, send(ctx, big)) << i;
    EXPECT_EQ(kErrSpoolFull, send(ctx, big));
    // A refusal concerns the one record that does not fit: 8192 bytes still find room in what the
    // four big ones left.
    TestRecord small;
    small.blob = std::string(8192, 's');
    EXPECT_EQ(0, send(ctx, small));
    freeContext(&ctx);
}

TEST_F(LimitsTest, FailingDiskWriteRefusesAndKeepsWhatWasAccepted) {
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    // The file size limit applies to a whole process, so the failing writes happen in a child and
    // the parent's own files stay unaffected. The pipe carries the child's counts back.
    lxtest::ForkedChild child([&] {  // before any thread of this process exists
        ::close(pipeFds[0]);
        int result[2] = {0, 0};  // accepted, code of the first refusal
        void* ctx = nullptr;
        if (LX_FB_allocCtx(workDir_.c_str(), &ctx) == 0 && LX_FB_startService(ctx) == 0) {
            // Files may not grow past 64 KiB from now on: the next segment the
            // spool prepares cannot be allocated.
            ::signal(SIGXFSZ, SIG_IGN);
            // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills by default; with it ignored the
            // call fails with an error that the engine can report. The limit is set after the
            // service has started, so startup runs without it.
            const rlimit limit{64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            TestRecord record;
            record.blob = std::string(10 * 1024, 'd');
            // Stops at the first refusal. The bound of 2000 records, about 19.5 MiB, ends the loop
            // if none comes; the code then stays 0 and the parent's check fails.
            for (int i = 0; i < 2000 && result[1] == 0; ++i) {
                const int rc = send(ctx, record);
                if (rc == 0) ++result[0];
                else result[1] = rc;
            }
        }
        (void)!::write(pipeFds[1], result, sizeof result);
        // The child does not free its context, so the parent starts from what the spool had on
        // disk at that point.
        return 0;
    });
    ::close(pipeFds[1]);
    int result[2] = {-1, -1};
    // Blocks until the child reports. The parent has closed its own write end, so a child that
    // dies early gives end of file here and not an endless wait.
    ASSERT_EQ(static_cast<ssize_t>(sizeof result), ::read(pipeFds[0], result, sizeof result));
    ::close(pipeFds[0]);
    // The child must be gone before the parent opens the same working directory, which admits one
    // context at a time.
    ASSERT_TRUE(child.Wait());
    EXPECT_EQ(kErrDiskWrite, result[1]);
    ASSERT_GT(result[0], 0);

    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 100, 1 << 20});
    ASSERT_TRUE(server->waitForRecords(static_cast<size_t>(result[0])));
    // One more record shows that the spool left by the failed write takes new data after a
    // restart.
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(static_cast<size_t>(result[0]) + 1));
    freeContext(&ctx);
    EXPECT_FALSE(server->sawBadBody());
    // A set, because the server stores a resent batch again. With 5 records accepted in the child
    // it must hold 6 numbers: none lost, and the new record not reusing an old number.
    std::set<uint64_t> sequences;
    for (const auto& r : server->records()) sequences.insert(r.sequence());
    EXPECT_EQ(static_cast<size_t>(result[0]) + 1, sequences.size());
}

TEST_F(LimitsTest, RecordOverSixteenMebibytesIsRefused) {
    void* ctx = startedContext(0);
    TestRecord blob;
    // One byte over the limit.
    blob.blob = std::string(16 * kMiB + 1, 'x');
    EXPECT_EQ(kErrRecordTooLarge, send(ctx, blob));

    const std::string path = engineDir_ + "/huge.bin";
    {
        std::ofstream file(path, std::ios::binary);
        // Seeking to 16 MiB and writing one byte gives a size of 16,777,217 without writing the
        // rest. The enclosing block closes the file, and so flushes it, before the engine opens
        // it.
        file.seekp(static_cast<std::streamoff>(16 * kMiB));
        file.put('z');
    }
    TestRecord file;
    file.filePath = path;
    EXPECT_EQ(kErrRecordTooLarge, send(ctx, file));
    file.filePath = engineDir_ + "/missing.bin";
    EXPECT_EQ(kErrFileUnreadable, send(ctx, file));
    freeContext(&ctx);
}

// Two kinds of refusal are told apart: kErrBadOptionValue for a value or size that does not suit
// the option, and kErrInvalidArgument for a negative length or a null pointer with a length above
// zero. Null with length 0 is accepted and clears the certificate.
TEST_F(LimitsTest, ContextOptionsAreValidated) {
    void* ctx = newContext();
    LX_FB_FBS_INFO server{};
    std::snprintf(server.host, sizeof server.host, "feedback.example");
    server.port = 443;
    LX_FB_FBS_INFO unterminated{};
    // Fills the whole array, so no terminator is found within its bounds.
    std::memset(unterminated.host, 'a', sizeof unterminated.host);
    LX_FB_FBS_INFO badHost{};
    std::snprintf(badHost.host, sizeof badHost.host, "evil.example/path?");
    LX_FB_PROXY_INFO proxy{};
    proxy.type = LX_FB_PROXY_SOCKS5;
    std::snprintf(proxy.host, sizeof proxy.host, "127.0.0.1");
    proxy.port = 1080;
    std::snprintf(proxy.user, sizeof proxy.user, "user");
    std::snprintf(proxy.password, sizeof proxy.password, "secret");
    LX_FB_PROXY_INFO badType = proxy;
    badType.type = 4;
    LX_FB_PROXY_INFO noHost{};
    noHost.type = LX_FB_PROXY_HTTP;
    // An all-zero block means no proxy, so here a missing host is no error, unlike in `noHost`.
    const LX_FB_PROXY_INFO none{};
    const int32_t three = 3, zero = 0, negative = -1, tooMany = 100001;
    // The guid travels in an HTTP header, where a line break would end that header and begin
    // another.
    const char guidWithNewline[] = "abc\r\nX-Injected: 1";

    struct Case {
        const char* what;
        int option;
        const void* value;
        int length;
        int expected;
    };
    const Case cases[] = {
        {"server", LX_FB_CTX_OPT_FBS_INFO, &server, sizeof server, 0},
        {"server, short block", LX_FB_CTX_OPT_FBS_INFO, &server, sizeof server - 1,
         kErrBadOptionValue},
        {"server, host without NUL", LX_FB_CTX_OPT_FBS_INFO, &unterminated, sizeof unterminated,
         kErrBadOptionValue},
        {"server, host not a host", LX_FB_CTX_OPT_FBS_INFO, &badHost, sizeof badHost,
         kErrBadOptionValue},
        {"proxy", LX_FB_CTX_OPT_PROXY_INFO, &proxy, sizeof proxy, 0},
        {"proxy none", LX_FB_CTX_OPT_PROXY_INFO, &none, sizeof none, 0},
        {"proxy, unknown type", LX_FB_CTX_OPT_PROXY_INFO, &badType, sizeof badType,
         kErrBadOptionValue},
        {"proxy without host", LX_FB_CTX_OPT_PROXY_INFO, &noHost, sizeof noHost,
         kErrBadOptionValue},
        {"proxy, long block", LX_FB_CTX_OPT_PROXY_INFO, &proxy, sizeof proxy + 1,
         kErrBadOptionValue},
        {"interval", LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, &three, 4, 0},
        {"interval zero", LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, &zero, 4, 0},
        {"interval negative", LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, &negative, 4, kErrBadOptionValue},
        {"entries zero", LX_FB_CTX_OPT_BATCH_ENTRY_NUM, &zero, 4, kErrBadOptionValue},
        {"entries too many", LX_FB_CTX_OPT_BATCH_ENTRY_NUM, &tooMany, 4, kErrBadOptionValue},
        {"pool size, two bytes", LX_FB_CTX_OPT_BATCH_POOL_SIZE, &three, 2, kErrBadOptionValue},
        {"guid empty", LX_FB_CTX_OPT_GUID, "", 0, 0},
        {"guid with line break", LX_FB_CTX_OPT_GUID, guidWithNewline, sizeof guidWithNewline - 1,
         kErrBadOptionValue},
        {"client cert cleared", LX_FB_CTX_OPT_CLIENT_CERT, nullptr, 0, 0},
        {"negative length", LX_FB_CTX_OPT_CLIENT_CERT, "x", -1, kErrInvalidArgument},
        {"null value", LX_FB_CTX_OPT_GUID, nullptr, 4, kErrInvalidArgument},
        {"option 5", 5, &three, 4, kErrUnknownOption},
    };
    // The rows run in order on one context, so values accepted earlier are still set when later
    // rows run.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, LX_FB_setCtxOpt(ctx, c.option, c.value, c.length)) << c.what;
    freeContext(&ctx);
}

// Follows one handle through its life. The property and both data items are refused, so the first
// send goes out with nothing added and still succeeds; a second send of the same handle does not.
TEST_F(LimitsTest, HandleCallsAreValidated) {
    void* ctx = startedContext(0);
    uint64_t handle = 0;
    ASSERT_EQ(0, LX_FB_createHandle(ctx, &handle));
    EXPECT_NE(0u, handle);
    EXPECT_EQ(kErrUnknownProperty, LX_FB_setHandleProp(handle, LX_FB_HANDLE_PROP_COUNT, "x", 2));
    EXPECT_EQ(kErrUnknownDataKind, LX_FB_addFbData(handle, 2, "x", 1));
    EXPECT_EQ(kErrInvalidArgument, LX_FB_addFbData(handle, LX_FB_DATA_FPATH, "", 1));
    EXPECT_EQ(0, LX_FB_sendFbData(handle, 0));
    EXPECT_EQ(kErrAlreadySent, LX_FB_sendFbData(handle, 0));
    // Takes the address of the handle and sets it to 0, so the caller keeps no stale number.
    EXPECT_EQ(0, LX_FB_destroyHandle(&handle));
    EXPECT_EQ(0u, handle);
    EXPECT_EQ(kErrUnknownHandle, LX_FB_setHandleProp(12345678, 0, "x", 2));
    EXPECT_EQ(kErrUnknownHandle, LX_FB_sendFbData(12345678, 0));
    freeContext(&ctx);
}

TEST_F(LimitsTest, OneContextPerWorkingDirectory) {
    void* first = newContext();
    void* second = nullptr;
    EXPECT_EQ(kErrWorkDirBusy, LX_FB_allocCtx(workDir_.c_str(), &second));
    // Freeing the first context gives up the directory, which the next allocation relies on.
    freeContext(&first);
    second = newContext();
    freeContext(&second);
}

TEST_F(LimitsTest, GuidIsARandomVersionFourUuid) {
    char buffer[37];
    // In and out: the buffer's size goes in, and the text's length without a terminator, 36, comes
    // back.
    unsigned length = sizeof buffer;
    ASSERT_EQ(0, LX_FB_genGuid(buffer, &length));
    ASSERT_EQ(36u, length);
    const std::string first(buffer, length);
    for (size_t i = 0; i < first.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ('-', first[i]);
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(first[i]))) << first;
    }
    // In the 8-4-4-4-12 layout, index 14 is the version digit and index 19 holds the variant,
    // whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ('4', first[14]);
    EXPECT_NE(std::string::npos, std::string("89ab").find(first[19]));
    // The first call overwrote the length with 36, so it is set again before reuse.
    length = sizeof buffer;
    ASSERT_EQ(0, LX_FB_genGuid(buffer, &length));
    EXPECT_NE(first, std::string(buffer, length));
    length = 35;
    EXPECT_EQ(kErrBufferTooSmall, LX_FB_genGuid(buffer, &length));
}

TEST_F(LimitsTest, VersionIsReported) {
    // Starting from -1 shows that the zeros were really written by the call.
    int major = -1, minor = -1, patch = -1;
    EXPECT_EQ(0, LX_FB_getEngineVersion(&major, &minor, &patch, 0, 0));
    EXPECT_EQ(1, major);
    EXPECT_EQ(0, minor);
    EXPECT_EQ(0, patch);
}

}  // namespace
}  // namespace lxfb_test
