// The spool on a file system that fails: each call of its seam can fail on
// demand. Whatever fails, nothing accepted is lost, a failure is an answer
// (never a hang or a silent drop), and the spool goes on once the disk does.
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <unistd.h>
#include <functional>
#include <map>
#include <mutex>

#include "spool_files.h"
#include "spool_fixture.h"

namespace lxfb::spooltest {
namespace {

using Op = SpoolFiles::Op;
using Records = std::vector<std::string>;

// The real file system, but the n-th and later calls of an operation
// (counted from when failure was asked for) answer an errno.
class FailingFiles : public SpoolFiles {
public:
    void fail(Op op, int error, int after = 0, int times = 1 << 30) {
        std::lock_guard<std::mutex> lock(mu_);
        rules_[op] = Rule{error, after, times};
    }
    void heal() {
        std::lock_guard<std::mutex> lock(mu_);
        rules_.clear();
    }
    int failures() const { return failures_.load(); }

    int create(const std::string& p, lx::UniqueFd* out) override {
        return hit(Op::kCreate) ?: SpoolFiles::create(p, out);
    }
    int open(const std::string& p, bool w, lx::UniqueFd* out) override {
        return hit(Op::kOpen) ?: SpoolFiles::open(p, w, out);
    }
    int allocate(int fd, size_t n) override {
        return hit(Op::kAllocate) ?: SpoolFiles::allocate(fd, n);
    }
    int map(int fd, size_t n, bool w, char** out) override {
        return hit(Op::kMap) ?: SpoolFiles::map(fd, n, w, out);
    }
    // A segment's header is synced when the segment is made; `framesOnly`
    // leaves those syncs alone.
    int sync(char* at, size_t n) override {
        if (framesOnly_ && n <= kSegmentHeaderSize) return SpoolFiles::sync(at, n);
        return hit(Op::kSync) ?: SpoolFiles::sync(at, n);
    }
    void syncFramesOnly(bool only) { framesOnly_ = only; }
    int truncate(int fd, size_t n) override {
        return hit(Op::kTruncate) ?: SpoolFiles::truncate(fd, n);
    }
    int rename(const std::string& a, const std::string& b) override {
        return hit(Op::kRename) ?: SpoolFiles::rename(a, b);
    }
    int unlink(const std::string& p) override { return hit(Op::kUnlink) ?: SpoolFiles::unlink(p); }
    int syncFolder(const std::string& d) override {
        return hit(Op::kSyncFolder) ?: SpoolFiles::syncFolder(d);
    }
    int write(int fd, const char* data, size_t n, uint64_t at) override {
        return hit(Op::kWrite) ?: SpoolFiles::write(fd, data, n, at);
    }
    int syncData(int fd) override { return hit(Op::kSyncData) ?: SpoolFiles::syncData(fd); }
    int privateFolder(const std::string& p) override {
        return hit(Op::kPrivateFolder) ?: SpoolFiles::privateFolder(p);
    }
    int replace(const std::string& d, const std::string& n, const std::string& b) override {
        return hit(Op::kReplace) ?: SpoolFiles::replace(d, n, b);
    }

private:
    struct Rule {
        int error;
        int after;
        int times;
    };
    int hit(Op op) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = rules_.find(op);
        if (it == rules_.end()) return 0;
        Rule& rule = it->second;
        if (rule.after > 0) {
            --rule.after;
            return 0;
        }
        if (rule.times <= 0) return 0;
        --rule.times;
        ++failures_;
        return rule.error;
    }
    std::mutex mu_;
    std::map<Op, Rule> rules_;  // guarded by mu_
    std::atomic<int> failures_{0};
    std::atomic<bool> framesOnly_{false};
};

// Polls `done` (a state of another thread with no event to wait on) for at most ten seconds.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

class SpoolFilesTest : public SpoolFixture {
protected:
    std::unique_ptr<Spool> openOn(SpoolLimits limits, int* rc = nullptr) {
        taken_.clear();
        std::unique_ptr<Spool> spool;
        const int result = Spool::open(dir_, staged(limits), &spool, &files_);
        if (rc != nullptr) *rc = result;
        return spool;
    }
    static Records numbered(int from, int to) {
        Records out;
        for (int i = from; i < to; ++i)
            out.push_back("record " + std::to_string(i) + std::string(300, 'r'));
        return out;
    }
    FailingFiles files_;
};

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
