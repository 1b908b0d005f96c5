// A record's identity is (GUID, stream, sequence). Whatever happens to the
// working folder between runs (cleared, a state file lost or damaged, rolled
// back to a copy), new records never take the identity of one the server
// already holds, and no state file keeps the spooled records from leaving.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "engine_fixture.h"

namespace lxfb_test {
namespace {

namespace fs = std::filesystem;

using Identity = std::pair<uint64_t, uint64_t>;  // stream, sequence

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A state file as the engine writes it (u64 payload, CRC-32), holding `value`.
std::string sealedU64(uint64_t value) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
    const uLong crc =
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(crc >> (8 * i)));
    return bytes;
}

class RecordIdentityTest : public EngineTest {
protected:
    // One run of the service: `count` records sent and stored, then a clean stop.
    std::vector<Identity> deliver(FakeFeedbackServer& server, int count) {
        const size_t before = server.records().size();
        void* ctx = startedContext(server.port(), {0, 1000, 1 << 20});
        for (int i = 0; i < count; ++i) EXPECT_EQ(0, send(ctx));
        EXPECT_TRUE(server.waitForRecords(before + static_cast<size_t>(count)));
        freeContext(&ctx);
        std::vector<Identity> got;
        const auto records = server.records();
        for (size_t i = before; i < records.size(); ++i)
            got.emplace_back(records[i].stream_id(), records[i].sequence());
        return got;
    }
};

// The three ways an operator or a machine restore makes the numbering start
// over; each run must still give identities no earlier run used.
TEST_F(RecordIdentityTest, NewRecordsNeverReuseAnIdentityTheServerHolds) {
    enum class Mishap { kWorkDirRemoved, kSequenceDeleted, kRestoredFromCopy };
    const std::pair<Mishap, const char*> cases[] = {
        {Mishap::kWorkDirRemoved, "working folder removed"},
        {Mishap::kSequenceDeleted, "sequence file deleted"},
        {Mishap::kRestoredFromCopy, "folder restored from a copy"}};
    const std::string copy = engineDir_ + "/workdir-copy";
    for (const auto& [mishap, name] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(workDir_);
        fs::remove_all(copy);
        auto server = startServer();
        std::vector<Identity> earlier = deliver(*server, 10);
        if (mishap == Mishap::kRestoredFromCopy) {
            fs::copy(workDir_, copy, fs::copy_options::recursive);
            const auto more = deliver(*server, 10);
            earlier.insert(earlier.end(), more.begin(), more.end());
            fs::remove_all(workDir_);
            fs::copy(copy, workDir_, fs::copy_options::recursive);
        } else if (mishap == Mishap::kWorkDirRemoved) {
            fs::remove_all(workDir_);
        } else {
            fs::remove(workDir_ + "/sequence");
        }
        const std::vector<Identity> later = deliver(*server, 10);
        ASSERT_EQ(10u, later.size());

        std::set<Identity> held(earlier.begin(), earlier.end());
        ASSERT_EQ(earlier.size(), held.size());
        for (const Identity& identity : later) {
            EXPECT_NE(0u, identity.first) << "every record names its stream";
            EXPECT_EQ(later.front().first, identity.first) << "one stream per run";
            EXPECT_TRUE(held.insert(identity).second) << "stream " << identity.first << " sequence "
                                                      << identity.second << " was stored before";
        }
    }
}

// A damaged sequence or batch-id file costs a warning, never the service or
// the records waiting in the spool.
TEST_F(RecordIdentityTest, ADamagedCounterFileNeitherStopsTheEngineNorStrandsTheSpool) {
    struct Damage {
        const char* name;
        std::string (*apply)(std::string bytes);
    };
    const Damage damages[] = {
        {"a flipped bit",
         [](std::string b) {
             if (b.size() < 12) b = sealedU64(40);
             b[2] = static_cast<char>(b[2] ^ 0x10);
             return b;
         }},
        {"truncated",
         [](std::string b) { return b.size() < 12 ? sealedU64(40).substr(0, 5) : b.substr(0, 5); }},
        {"empty", [](std::string) { return std::string(); }},
        {"zero, sealed", [](std::string) { return sealedU64(0); }},
        {"2^63, sealed", [](std::string) { return sealedU64(uint64_t{1} << 63); }},
        {"max, sealed", [](std::string) { return sealedU64(~uint64_t{0}); }},
    };
    for (const char* file : {"sequence", "batch-id"}) {
        for (const Damage& damage : damages) {
            SCOPED_TRACE(std::string(file) + " " + damage.name);
            fs::remove_all(workDir_);
            void* ctx = startedContext(0);  // no server: the records stay in the spool
            for (int i = 0; i < 3; ++i) ASSERT_EQ(0, send(ctx));
            freeContext(&ctx);
            const std::string path = workDir_ + "/" + file;
            writeAll(path, damage.apply(readAll(path)));

            LogCapture::clear();
            auto server = startServer();
            ctx = newContext();
            setGuid(ctx, "0f8a3c52-6d1e-4b7a-9c3f-2e5d7a9b1c4e");
            setServer(ctx, server->port());
            setBatch(ctx, {0, 1000, 1 << 20});
            ASSERT_EQ(0, LX_FB_startService(ctx));
            ASSERT_TRUE(server->waitForRecords(3)) << "the spooled records leave";
            ASSERT_EQ(0, send(ctx));
            ASSERT_TRUE(server->waitForRecords(4));
            freeContext(&ctx);

            size_t warnings = 0;
            for (const LogLine& line : LogCapture::lines())
                if (line.level <= 1 &&
                    line.message.find(std::string("state file ") + file + " ") != std::string::npos)
                    ++warnings;
            EXPECT_EQ(1u, warnings) << "one error line names the file";
            std::set<Identity> identities;
            for (const auto& record : server->records())
                identities.emplace(record.stream_id(), record.sequence());
            EXPECT_EQ(4u, identities.size());
        }
    }
}

}  // namespace
}  // namespace lxfb_test
