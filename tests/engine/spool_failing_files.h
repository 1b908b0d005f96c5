// What the seam tests share: the real file system failing any call on
// demand, and a spool opened on it.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "spool_files.h"
#include "spool_fixture.h"

namespace lxfb::spooltest {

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
inline bool eventually(Done done) {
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

}  // namespace lxfb::spooltest
