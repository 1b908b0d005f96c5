// Records reach the server complete, in batches formed by the three
// thresholds, and survive stops, restarts and crashes of the engine.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <thread>

#include "ForkedChild.h"
#include "engine_fixture.h"

namespace lxfb_test {
namespace {

// send() returns this code both before LX_FB_startService and after LX_FB_stopService.
constexpr int kErrNotStarted = -12;

std::vector<size_t> batchSizes(const FakeFeedbackServer& server) {
    std::vector<size_t> sizes;
    for (const auto& batch : server.batches())
        sizes.push_back(static_cast<size_t>(batch.records_size()));
    return sizes;
}

using DeliveryTest = EngineTest;

// One record cannot reach 1000 entries or 1 MiB, so the zero interval is what lets it leave.
TEST_F(DeliveryTest, RecordArrivesWithPropertiesBlobAndFile) {
    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 1000, 1 << 20});
    const std::string file = engineDir_ + "/attachment.log";
    // The explicit length keeps the embedded zero byte: 9 bytes up to the newline, the zero, then
    // 8 more make 18. The temporary stream closes at the end of the statement, so the content is
    // on file before send() runs.
    std::ofstream(file, std::ios::binary) << std::string("line one\n\0line two", 18);
    TestRecord record;
    // Again the length is given, since the first byte is zero: 1 + 1 + 7 + 1 = 10 bytes. The 0xff
    // shows that the blob need not be valid text.
    record.blob = std::string("\x00\x01payload\xff", 10);
    record.filePath = file;
    ASSERT_EQ(0, send(ctx, record));
    // The file is read when the record is accepted, not when it is uploaded.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "changed later";

    ASSERT_TRUE(server->waitForRecords(1));
    const auto got = server->records().at(0);
    // Numbering starts at 1 in a fresh work directory. The property values that follow are the
    // defaults of TestRecord, in the order send() sets them.
    EXPECT_EQ(1u, got.sequence());
    EXPECT_EQ("schema", got.schema_id());
    EXPECT_EQ("460", got.prod_id());
    EXPECT_EQ("1.2.3", got.prod_ver());
    EXPECT_EQ("1", got.prod_lang_code());
    EXPECT_EQ("4865", got.prod_platform());
    EXPECT_EQ("Mac OS", got.os_name());
    EXPECT_EQ("13.4", got.os_ver());
    EXPECT_EQ("module-7", got.module_id());
    EXPECT_EQ("7.0", got.module_ver());
    EXPECT_EQ(*record.blob, got.blob());
    // Only the last path component travels, not the directory it was read from.
    EXPECT_EQ("attachment.log", got.file_name());
    EXPECT_EQ(std::string("line one\n\0line two", 18), got.file_content());
    EXPECT_GT(got.accepted_unix_ms(), 0u);

    const auto batch = server->batches().at(0);
    EXPECT_EQ("0f8a3c52-6d1e-4b7a-9c3f-2e5d7a9b1c4e", batch.guid());
    const auto attempt = server->attempts().at(0);
    EXPECT_EQ("/lxfb/v1/batches", attempt.path);
    EXPECT_EQ("gzip", attempt.contentEncoding);
    // The GUID set by startedContext() travels twice, in the batch and in a request header, and
    // the two must agree.
    EXPECT_EQ(batch.guid(), attempt.guidHeader);
    EXPECT_FALSE(server->sawBadBody());
    freeContext(&ctx);
}

// Seven records with a limit of three give two full batches and one record left over. The 3600 s
// interval, 360 s on the shortened clock, outlasts the 20 s wait, so time cannot send that last
// one early.
TEST_F(DeliveryTest, EntryCountClosesABatchAndStopFlushesTheRest) {
    auto server = startServer();
    void* ctx = startedContext(server->port(), {3600, 3, 1 << 20});
    for (int i = 0; i < 7; ++i) ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(6));
    EXPECT_EQ(std::vector<size_t>({3, 3}), batchSizes(*server));
    ASSERT_EQ(0, LX_FB_stopService(ctx));
    // There is no wait here: LX_FB_stopService must return only once the server has stored the
    // remainder.
    EXPECT_EQ(std::vector<size_t>({3, 3, 1}), batchSizes(*server));
    freeContext(&ctx);
}

// The two records left over hold a little more than 800 bytes, below the limit of 1000, so they
// stay behind. The sizes are checked before freeContext(), whose stop would send them as a second
// batch.
TEST_F(DeliveryTest, PoolSizeClosesABatch) {
    auto server = startServer();
    void* ctx = startedContext(server->port(), {3600, 1000, 1000});
    TestRecord record;
    record.blob = std::string(400, 'x');
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, send(ctx, record));
    ASSERT_TRUE(server->waitForRecords(3));
    // Three records of over 400 bytes are the first to reach 1000 bytes.
    EXPECT_EQ(std::vector<size_t>({3}), batchSizes(*server));
    freeContext(&ctx);
}

TEST_F(DeliveryTest, TimeIntervalSendsAPartialBatch) {
    auto server = startServer();
    void* ctx = startedContext(server->port(), {2, 1000, 1 << 20});
    // Taken before the first send, so the measured span cannot come out shorter than the engine's
    // own wait. Two seconds become 200 ms through scaledMs().
    const auto first = std::chrono::steady_clock::now();
    ASSERT_EQ(0, send(ctx));
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(2));
    EXPECT_EQ(std::vector<size_t>({2}), batchSizes(*server));
    EXPECT_GE(server->attempts().at(0).at - first, scaledMs(2));
    freeContext(&ctx);
}

// An entry limit of 1 makes each record a batch of its own. Waiting inside the loop keeps the next
// record from being accepted before the previous batch is stored, so the three requests follow one
// another.
TEST_F(DeliveryTest, OneConnectionCarriesSuccessiveBatches) {
    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 1, 1 << 20});
    for (size_t i = 1; i <= 3; ++i) {
        ASSERT_EQ(0, send(ctx));
        ASSERT_TRUE(server->waitForRecords(i));
    }
    freeContext(&ctx);
    const auto attempts = server->attempts();
    ASSERT_EQ(3u, attempts.size());
    // The client's port identifies the connection, so equal ports mean that it was kept open
    // between batches.
    EXPECT_EQ(attempts[0].remotePort, attempts[1].remotePort);
    EXPECT_EQ(attempts[0].remotePort, attempts[2].remotePort);
}

TEST_F(DeliveryTest, ServerChangedWhileRunningGetsTheNextBatch) {
    auto first = startServer();
    auto second = startServer();
    void* ctx = startedContext(first->port(), {0, 1, 1 << 20});
    ASSERT_EQ(0, send(ctx));
    // The first record must be stored before the switch, or it could go to the second server
    // instead.
    ASSERT_TRUE(first->waitForRecords(1));
    setServer(ctx, second->port());
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(second->waitForRecords(1));
    freeContext(&ctx);
    EXPECT_EQ(1u, first->records().size());
    // Changing the server does not restart the numbering: the second record is still number 2.
    EXPECT_EQ(2u, second->records().at(0).sequence());
}

TEST_F(DeliveryTest, SendIsRefusedUnlessTheServiceRuns) {
    void* ctx = newContext();
    EXPECT_EQ(kErrNotStarted, send(ctx));
    ASSERT_EQ(0, LX_FB_startService(ctx));
    // Acceptance does not depend on a server, as none is set on this context.
    EXPECT_EQ(0, send(ctx));
    ASSERT_EQ(0, LX_FB_stopService(ctx));
    EXPECT_EQ(kErrNotStarted, send(ctx));
    freeContext(&ctx);
}

TEST_F(DeliveryTest, SpoolOutlivesTheContextAndIsSentFirst) {
    void* ctx = startedContext(0);  // no server: nothing can leave
    for (int i = 0; i < 5; ++i) ASSERT_EQ(0, send(ctx));
    freeContext(&ctx);

    auto server = startServer();
    // Five records meet none of these thresholds, yet they must arrive within the 20 s wait: what
    // an earlier run left behind does not wait for a batch to fill.
    ctx = startedContext(server->port(), {3600, 1000, 1 << 20});
    ASSERT_TRUE(server->waitForRecords(5));
    // This record does have to wait for a threshold, so the stop sends it as the second batch.
    ASSERT_EQ(0, send(ctx));
    ASSERT_EQ(0, LX_FB_stopService(ctx));
    const auto batches = server->batches();
    ASSERT_EQ(2u, batches.size());
    std::vector<uint64_t> first;
    for (const auto& r : batches[0].records()) first.push_back(r.sequence());
    EXPECT_EQ(std::vector<uint64_t>({1, 2, 3, 4, 5}), first);
    ASSERT_EQ(1, batches[1].records_size());
    // Numbers may be skipped between runs, so the check asks for more than 5 and not for exactly
    // 6.
    EXPECT_GT(batches[1].records(0).sequence(), 5u);
    freeContext(&ctx);

    // Everything acknowledged: a third run has nothing to send.
    ctx = startedContext(server->port());
    // A stop sends whatever is pending, so an unchanged batch count proves that the spool was
    // empty.
    ASSERT_EQ(0, LX_FB_stopService(ctx));
    EXPECT_EQ(2u, server->batches().size());
    freeContext(&ctx);
}

TEST_F(DeliveryTest, ProcessCrashLosesNoAcceptedRecord) {
    constexpr int kRecords = 300;
    int pipeFds[2];
    ASSERT_EQ(0, ::pipe(pipeFds));
    lxtest::ForkedChild child([&] {  // before any thread of this process exists
        ::close(pipeFds[0]);
        void* ctx = nullptr;
        int accepted = 0;
        if (LX_FB_allocCtx(workDir_.c_str(), &ctx) == 0 && LX_FB_startService(ctx) == 0)
            for (int i = 0; i < kRecords; ++i) accepted += send(ctx) == 0;
        (void)!::write(pipeFds[1], &accepted, sizeof accepted);
        return 0;  // no stop, no fsync: a crash right after the last acceptance
    });
    ::close(pipeFds[1]);
    int accepted = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof accepted),
              ::read(pipeFds[0], &accepted, sizeof accepted));
    ::close(pipeFds[0]);
    ASSERT_TRUE(child.Wait());
    ASSERT_EQ(kRecords, accepted);

    auto server = startServer();
    void* ctx = startedContext(server->port(), {0, 100, 1 << 20});
    ASSERT_TRUE(server->waitForRecords(kRecords));
    ASSERT_EQ(0, send(ctx));
    ASSERT_TRUE(server->waitForRecords(kRecords + 1));
    freeContext(&ctx);

    std::set<uint64_t> sequences;
    for (const auto& record : server->records()) sequences.insert(record.sequence());
    EXPECT_EQ(static_cast<size_t>(kRecords + 1), sequences.size());
    EXPECT_EQ(1u, *sequences.begin());
    // The new run's number lies beyond every number the crashed run could have used.
    EXPECT_GT(*sequences.rbegin(), static_cast<uint64_t>(kRecords));
}

// The threads share the context, while each send() call creates and destroys its own handle.
TEST_F(DeliveryTest, ConcurrentSendersOnTheirOwnHandles) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 40;
    auto server = startServer();
    // 320 records fill twelve batches of 25 and leave 20, so the count alone cannot send
    // everything; the interval, 100 ms here, has to close a batch too.
    void* ctx = startedContext(server->port(), {1, 25, 1 << 20});
    std::vector<std::thread> threads;
    // Refusals are counted across all eight threads and checked after the join.
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TestRecord record;
            record.blob = "thread " + std::to_string(t);
            for (int i = 0; i < kPerThread; ++i)
                if (send(ctx, record) != 0) ++refused;
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, refused.load());
    ASSERT_TRUE(server->waitForRecords(kThreads * kPerThread));
    freeContext(&ctx);
    std::set<uint64_t> sequences;
    for (const auto& record : server->records()) sequences.insert(record.sequence());
    // 320 distinct numbers show that nothing was lost or numbered twice; 320 stored records show
    // that nothing was delivered twice.
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), sequences.size());
    EXPECT_EQ(static_cast<size_t>(kThreads * kPerThread), server->records().size());
}

}  // namespace
}  // namespace lxfb_test
