// The spool on a file system that fails: each call of its seam can fail on
// demand. Whatever fails, nothing accepted is lost, a failure is an answer
// (never a hang or a silent drop), and the spool goes on once the disk does.
#include <cerrno>
#include <string>
#include <vector>

#include "spool_failing_files.h"

namespace lxfb::spooltest {
namespace {

// A segment that cannot be made: at the start, the start fails and leaves
// nothing; later, the append that needs it is refused. Either way the spool
// works again once the disk does, and every record accepted before is kept.
TEST_F(SpoolFilesTest, SegmentThatCannotBeMade) {
    struct Row {
        const char* what;
        Op op;
        int error;
        bool staged;  // a staged segment syncs nothing when it is made
    };
    const Row rows[] = {
        {"create EACCES", Op::kCreate, EACCES, true},
        {"allocate ENOSPC", Op::kAllocate, ENOSPC, true},
        {"map ENOMEM", Op::kMap, ENOMEM, true},
        {"create EACCES, unstaged", Op::kCreate, EACCES, false},
        {"allocate ENOSPC, unstaged", Op::kAllocate, ENOSPC, false},
        {"map ENOMEM, unstaged", Op::kMap, ENOMEM, false},
        {"sync EIO, unstaged", Op::kSync, EIO, false},
        {"folder sync EIO, unstaged", Op::kSyncFolder, EIO, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SpoolLimits limits;
        limits.segmentBytes = 4096;
        if (!row.staged) limits.stagingRoot.clear();
        clear();
        files_.fail(row.op, row.error);
        int rc = kOk;
        EXPECT_FALSE(openOn(limits, &rc));
        EXPECT_EQ(kErrDiskWrite, rc);
        EXPECT_TRUE(segments().empty()) << "a half-made segment is left";
        files_.heal();

        auto spool = openOn(limits);
        ASSERT_TRUE(spool);
        const Records before = numbered(0, 5);
        for (const auto& p : before) ASSERT_EQ(kOk, spool->append(p));
        files_.fail(row.op, row.error);
        int refused = kOk;
        Records accepted = before;
        for (const auto& p : numbered(5, 400)) {
            refused = spool->append(p);
            if (refused != kOk) break;
            accepted.push_back(p);
        }
        EXPECT_EQ(kErrDiskWrite, refused) << "no segment could be made, yet every append was taken";
        files_.heal();
        // The first append may still meet an attempt made before the disk healed.
        const Records after = numbered(400, 405);
        if (spool->append(after[0]) == kOk) accepted.push_back(after[0]);
        for (size_t i = 1; i < after.size(); ++i) {
            ASSERT_EQ(kOk, spool->append(after[i]));
            accepted.push_back(after[i]);
        }
        spool.reset();
        EXPECT_EQ(accepted, recovered(limits));
    }
}

// A sync that fails may leave the pages marked clean with nothing on disk:
// the segment takes no more records, its unacknowledged frames are copied
// into a fresh segment and its file goes once the copies are synced. A
// restart then reads every record exactly once.
TEST_F(SpoolFilesTest, FailedSyncSealsTheSegmentAndCopiesItsRecords) {
    struct Row {
        const char* what;
        Op op;
        bool staged;
    };
    const Row rows[] = {
        {"msync of a mapped segment", Op::kSync, false},
        {"fdatasync of a staged segment", Op::kSyncData, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clear();
        SpoolLimits limits;
        limits.commitWindow = Millis(3600 * 1000);  // passes only when woken
        if (!row.staged) limits.stagingRoot.clear();
        LogCapture log(kLogDebug);
        auto spool = openOn(limits);
        const Records first = numbered(0, 10);
        for (const auto& p : first) ASSERT_EQ(kOk, spool->append(p));
        acknowledge(*spool, 2);
        const auto untrusted = segments().at(0);
        files_.syncFramesOnly(true);
        files_.fail(row.op, EIO, 0, 1);
        ASSERT_EQ(kOk, spool->append("trigger"));  // a frame the next sync must write
        spool->wakeCommitter();
        // The reader meets the copies as new records: that is what to wait for.
        Records seen;
        ASSERT_TRUE(eventually([&] {
            seen = pendingPayloads(*spool);
            return seen.size() >= 2 * 9;
        })) << "failures "
            << files_.failures() << ", seen " << seen.size() << ": "
            << testing::PrintToString(log.take());
        Records unacknowledged(first.begin() + 2, first.end());
        unacknowledged.push_back("trigger");
        EXPECT_EQ(unacknowledged, Records(seen.begin(), seen.begin() + 9));
        EXPECT_EQ(unacknowledged, Records(seen.begin() + 9, seen.end()));
        const Records more = numbered(10, 15);
        for (const auto& p : more) ASSERT_EQ(kOk, spool->append(p));
        EXPECT_TRUE(eventually([&] {
            spool->wakeCommitter();
            return !fs::exists(untrusted);
        })) << "the untrusted segment's file stays";
        keepCrashImage();
        spool.reset();
        restoreCrashImage();
        Records expected = unacknowledged;
        expected.insert(expected.end(), more.begin(), more.end());
        EXPECT_EQ(expected, recovered(limits));
    }
}

// A cursor that cannot be replaced, a segment that cannot be trimmed or
// deleted: logged, and the records come back (the unacknowledged once, the
// acknowledged ones only when the cursor never reached the disk).
TEST_F(SpoolFilesTest, StateThatCannotBeWritten) {
    struct Row {
        const char* what;
        Op op;
        int error;
        size_t firstBack;  // of the four records
    };
    const Row rows[] = {
        {"cursor replace EIO", Op::kReplace, EIO, 0},
        {"trim EIO", Op::kTruncate, EIO, 2},
        {"trim: reopen ENOENT", Op::kOpen, ENOENT, 2},
        {"delete of acknowledged segments EBUSY", Op::kUnlink, EBUSY, 2},
    };
    SpoolLimits limits;
    limits.segmentBytes = 1024;
    const Records appended = numbered(0, 4);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        clear();
        {
            auto spool = openOn(limits);
            for (const auto& p : appended) ASSERT_EQ(kOk, spool->append(p));
            files_.fail(row.op, row.error);
            acknowledge(*spool, 2);
        }
        files_.heal();
        EXPECT_GT(files_.failures(), 0);
        EXPECT_EQ(Records(appended.begin() + static_cast<long>(row.firstBack), appended.end()),
                  recovered(limits));
    }
}

}  // namespace
}  // namespace lxfb::spooltest
