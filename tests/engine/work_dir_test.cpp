// What the engine writes stays in its own working directory: links planted
// in place of the directory or of the files it writes are never followed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "context.h"
#include "durable_counter.h"
#include "errors.h"
#include "file_io.h"

namespace lxfb {
namespace {

namespace fs = std::filesystem;

class WorkDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lxfb-workdir-XXXXXX").string();
        ASSERT_NE(nullptr, mkdtemp(&pattern[0]));
        dir_ = pattern;
        victim_ = dir_ + "/victim";
        std::ofstream(victim_) << "precious";
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string read(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    std::string dir_;
    std::string victim_;
};

// The state files (sequence, batch-id, spool.cursor) are written through a
// temporary name; a link planted there must not make the write land in,
// or truncate, the file it points at.
TEST_F(WorkDirTest, StateFileWritesDoNotFollowALinkAtTheTemporaryName) {
    const std::string work = dir_ + "/workdir";
    fs::create_directory(work);
    fs::create_symlink(victim_, work + "/spool.cursor.tmp");
    ASSERT_TRUE(replaceFileDurably(work, "spool.cursor", "new state"));
    EXPECT_EQ(read(victim_), "precious");
    EXPECT_EQ(read(work + "/spool.cursor"), "new state");
    EXPECT_FALSE(fs::exists(fs::symlink_status(work + "/spool.cursor.tmp")));

    // Through the counter, as the engine writes its sequence file.
    fs::create_symlink(victim_, work + "/sequence.tmp");
    std::unique_ptr<DurableCounter> counter;
    ASSERT_EQ(kOk, DurableCounter::open(work, "sequence", 16, &counter));
    uint64_t number = 0;
    ASSERT_EQ(kOk, counter->next(&number));
    EXPECT_EQ(read(victim_), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(work + "/sequence")));
}

TEST_F(WorkDirTest, AContextRefusesAWorkingDirectoryThatIsALinkOrNotItsOwn) {
    const std::string elsewhere = dir_ + "/elsewhere";
    fs::create_directory(elsewhere);
    const std::string linked = dir_ + "/linked";
    fs::create_directory_symlink(elsewhere, linked);
    std::unique_ptr<Context> context;
    EXPECT_EQ(kErrWorkDir, Context::create(linked, EngineLimits(), &context));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written where the link points";

    // A directory of its own works, and is made when missing.
    EXPECT_EQ(kOk, Context::create(dir_ + "/own", EngineLimits(), &context));
    context.reset();

    if (::geteuid() == 0) {
        const std::string foreign = dir_ + "/foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(0, ::chown(foreign.c_str(), 4321, 4321));
        EXPECT_EQ(kErrWorkDir, Context::create(foreign, EngineLimits(), &context));
        EXPECT_TRUE(fs::is_empty(foreign));
    }
}

}  // namespace
}  // namespace lxfb
