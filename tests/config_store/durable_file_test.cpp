// Durable replacement: old-or-new content whatever step fails, every failure
// reported, and no write through a planted link or a foreign folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "DurableFile.h"
#include "FaultyFileLayer.h"
#include "SettingsFolder.h"

using namespace lum::obrix;
using lxtest::FaultyFileLayer;
using lxtest::FileCall;
using lxtest::SettingsFolder;
namespace fs = std::filesystem;

namespace {

class DurableFileTest : public SettingsFolder {
protected:
    // Files in the folder besides `path_`: left-over temporary files.
    size_t strayFiles() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path() != path_) ++count;
        return count;
    }
    DurableResult replace(const std::string& content, FileLayer& files = systemFileLayer()) {
        return replaceFileDurably(path_, content.data(), content.size(), DurableOptions(), files);
    }
};

TEST_F(DurableFileTest, ReplacesOrCreatesTheFileWithItsMode) {
    ASSERT_TRUE(replace("first").ok());
    EXPECT_EQ(read(path_), "first");
    ASSERT_TRUE(replace("second, longer").ok());
    EXPECT_EQ(read(path_), "second, longer");
    ASSERT_TRUE(replace("").ok());
    EXPECT_EQ(read(path_), "");

    const mode_t oldMask = umask(077);
    DurableOptions options;
    options.mode = 0640;
    EXPECT_TRUE(replaceFileDurably(path_, "x", 1, options).ok());
    umask(oldMask);
    struct stat info {};
    ASSERT_EQ(stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the umask does not narrow the mode";
    EXPECT_EQ(strayFiles(), 0u);
}

TEST_F(DurableFileTest, KeptDescriptorIsTheNewFile) {
    ASSERT_TRUE(replace("old").ok());
    lx::UniqueFd kept;
    DurableOptions options;
    options.keepOpen = &kept;
    ASSERT_TRUE(replaceFileDurably(path_, "new", 3, options).ok());
    ASSERT_TRUE(kept.valid());
    struct stat mine {
    }, named{};
    ASSERT_EQ(fstat(kept.get(), &mine), 0);
    ASSERT_EQ(stat(path_.c_str(), &named), 0);
    EXPECT_EQ(mine.st_ino, named.st_ino);
}

// A full disk or an I/O error at each step: reported with its errno, the
// file keeps its old content until the rename, and no temporary file stays.
TEST_F(DurableFileTest, EveryFailingStepIsReportedAndLeavesOldOrNew) {
    const struct {
        FileCall call;
        int error;
        DurableStep step;
    } faults[] = {
        {FileCall::kOpenDirectory, EACCES, DurableStep::kFolder},
        {FileCall::kOpenAt, ENOSPC, DurableStep::kCreate},
        {FileCall::kWrite, ENOSPC, DurableStep::kWrite},
        {FileCall::kWrite, EIO, DurableStep::kWrite},
        {FileCall::kFsyncFile, EIO, DurableStep::kSync},
        {FileCall::kClose, EIO, DurableStep::kClose},
        {FileCall::kRename, EIO, DurableStep::kRename},
        {FileCall::kFsyncFolder, EIO, DurableStep::kSyncFolder},
    };
    const std::string next(64 * 1024, 'n');
    for (const auto& fault : faults) {
        SCOPED_TRACE(lxtest::fileCallName(fault.call));
        ASSERT_TRUE(replace("old content").ok());
        FaultyFileLayer files;
        files.failAt(fault.call, fault.error);
        const DurableResult result = replace(next, files);
        EXPECT_EQ(files.failures(), 1);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.failed, fault.step) << durableStepName(result.failed);
        EXPECT_EQ(result.error, fault.error);
        if (result.fileUntouched()) EXPECT_EQ(read(path_), "old content");
        else EXPECT_TRUE(read(path_) == next) << "the new content, complete";
        EXPECT_EQ(strayFiles(), 0u);
    }
}

TEST_F(DurableFileTest, RefusesFoldersThatAreLinksOrNotOurs) {
    const std::string real = dir_ + "/real";
    const std::string link = dir_ + "/link";
    fs::create_directory(real);
    fs::create_directory_symlink(real, link);
    DurableResult viaLink = replaceFileDurably(link + "/state", "x", 1);
    EXPECT_EQ(viaLink.failed, DurableStep::kFolder);
    EXPECT_EQ(viaLink.error, ENOTDIR);
    EXPECT_FALSE(fs::exists(real + "/state"));

    DurableResult missing = replaceFileDurably(dir_ + "/absent/state", "x", 1);
    EXPECT_EQ(missing.failed, DurableStep::kFolder);
    EXPECT_EQ(missing.error, ENOENT);

    if (geteuid() == 0) {
        ASSERT_EQ(chown(real.c_str(), 12345, 12345), 0);
        DurableResult foreign = replaceFileDurably(real + "/state", "x", 1);
        EXPECT_EQ(foreign.failed, DurableStep::kFolder);
        EXPECT_EQ(foreign.error, EPERM);
    }
}

TEST_F(DurableFileTest, PlantedLinkIsReplacedNotFollowed) {
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "precious";
    fs::create_symlink(victim, path_);
    ASSERT_TRUE(replace("mine").ok());
    EXPECT_EQ(read(victim), "precious");
    EXPECT_FALSE(fs::is_symlink(path_));
    EXPECT_EQ(read(path_), "mine");
}

TEST_F(DurableFileTest, CurrentLayerIsReplaceableForTests) {
    FaultyFileLayer files;
    files.failAt(FileCall::kWrite, ENOSPC);
    {
        ScopedFileLayer installed(files);
        EXPECT_EQ(&currentFileLayer(), &files);
        EXPECT_EQ(replaceFileDurably(path_, "abcd", 4).failed, DurableStep::kWrite);
    }
    EXPECT_EQ(&currentFileLayer(), &systemFileLayer());
    EXPECT_TRUE(replaceFileDurably(path_, "abcd", 4).ok());
}

}  // namespace
