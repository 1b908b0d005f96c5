// The seam under the staged write path: staging that cannot be had, images
// that cannot be written at a start, a write of a staged segment that fails.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "spool_failing_files.h"

namespace lxfb::spooltest {
namespace {

// Staging that cannot be had: the spool works without it (its senders
// writing into the segment files), says so once, and keeps every record.
// A staging folder that is a link, open to others or another user's is
// neither used nor written through.
TEST_F(SpoolFilesTest, StagingThatCannotBeUsed) {
    const fs::path userFolder = fs::path(staging_) / ("lxfb-" + std::to_string(::geteuid()));
    const fs::path elsewhere = fs::path(folder_.path()) / "elsewhere";
    struct Row {
        const char* what;
        std::function<void(FailingFiles&)> arrange;
        bool noneStaged;  // no segment at all is staged
        bool needsRoot = false;
    };
    const Row rows[] = {
        {"private folder refused (EPERM)",
         [](FailingFiles& f) { f.fail(Op::kPrivateFolder, EPERM); }, true},
        {"the first image cannot be allocated (ENOSPC)",
         [](FailingFiles& f) { f.fail(Op::kAllocate, ENOSPC, 1, 1); }, false},
        {"a link as the user's staging folder",
         [&](FailingFiles&) {
             fs::create_directory(elsewhere);
             fs::create_directory_symlink(elsewhere, userFolder);
         },
         true},
        {"a staging folder open to others",
         [&](FailingFiles&) {
             fs::create_directory(userFolder);
             fs::permissions(userFolder, fs::perms(0755));
         },
         true},
        {"a staging folder of another user",
         [&](FailingFiles&) {
             fs::create_directory(userFolder);
             fs::permissions(userFolder, fs::perms(0700));
             ASSERT_EQ(0, ::chown(userFolder.c_str(), 65534, 65534));
         },
         true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clear();
        fs::remove_all(elsewhere);
        if (row.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
        row.arrange(files_);
        LogCapture log;
        SpoolLimits limits;
        limits.segmentBytes = 4096;
        Records appended = numbered(0, 30);
        {
            auto spool = openOn(limits);
            ASSERT_TRUE(spool);
            for (const auto& p : appended) ASSERT_EQ(kOk, spool->append(p));
            spool->sync();
            if (row.noneStaged) {
                EXPECT_TRUE(stagedImages().empty());
            }
        }
        files_.heal();
        const auto lines = log.take();
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(),
                                   [](const std::string& line) {
                                       return line.find("stag") != std::string::npos;
                                   }))
            << testing::PrintToString(lines);
        if (fs::exists(elsewhere)) {
            EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the link";
        }
        std::error_code ec;
        fs::remove_all(userFolder, ec);
        EXPECT_EQ(appended, recovered(limits));
    }
}

// The images a killed run left cannot be written to disk at the next start:
// the start fails and keeps them; once the disk is back every record is there.
TEST_F(SpoolFilesTest, StagedImagesThatCannotBeWrittenAtStart) {
    SpoolLimits limits;
    limits.commitWindow = Millis(3600 * 1000);
    const Records appended = numbered(0, 5);
    {
        auto spool = openOn(limits);
        for (const auto& p : appended) ASSERT_EQ(kOk, spool->append(p));
        keepCrashImage();
    }
    restoreCrashImage();
    for (const Op op : {Op::kWrite, Op::kSyncData, Op::kSyncFolder}) {
        files_.fail(op, EIO);
        int rc = kOk;
        EXPECT_FALSE(openOn(limits, &rc));
        EXPECT_EQ(kErrDiskWrite, rc);
        files_.heal();
        EXPECT_FALSE(stagedImages().empty()) << "the images are gone, their records with them";
    }
    EXPECT_EQ(appended, recovered(limits));
}

// A write of a staged segment that fails has marked nothing clean, and its
// image holds every frame: it is written again on a later pass, no record
// is copied, and each comes back once.
TEST_F(SpoolFilesTest, FailedWriteOfAStagedSegmentIsWrittenAgain) {
    SpoolLimits limits;
    limits.commitWindow = Millis(3600 * 1000);  // passes only when woken
    LogCapture log;
    auto spool = openOn(limits);
    const Records appended = numbered(0, 10);
    for (const auto& p : appended) ASSERT_EQ(kOk, spool->append(p));
    files_.fail(Op::kWrite, EIO, 0, 1);
    spool->sync();  // the first segment's write fails
    const fs::path file = segments().at(0);
    EXPECT_EQ(std::string::npos, readFile(file).find(appended[9]));
    EXPECT_EQ(1, files_.failures());
    spool->sync();  // written now
    EXPECT_NE(std::string::npos, readFile(file).find(appended[9]));
    EXPECT_EQ(appended, pendingPayloads(*spool)) << "records were copied";
    const auto lines = log.take();
    EXPECT_EQ(1u, lines.size()) << testing::PrintToString(lines);
    keepCrashImage();
    spool.reset();
    restoreCrashImage();
    loseStaging();  // what the disk holds alone
    EXPECT_EQ(appended, recovered(limits));
}

}  // namespace
}  // namespace lxfb::spooltest
