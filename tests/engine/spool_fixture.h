// What the spool tests share: a spool in a temporary folder, the records it
// hands the uploader, its files, the states a crash leaves, and the log.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TempDir.h"
#include "errors.h"
#include "log.h"
#include "spool.h"

namespace lxfb::spooltest {

namespace fs = std::filesystem;

inline std::string le32(uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

inline std::string le64(uint64_t value) {
    return le32(static_cast<uint32_t>(value)) + le32(static_cast<uint32_t>(value >> 32));
}

inline uint32_t zcrc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A frame as builds before blocks wrote it: "LXSP" | length | CRC | payload.
inline std::string legacyFrame(const std::string& payload) {
    const std::string length = le32(static_cast<uint32_t>(payload.size()));
    return "LXSP" + length + le32(zcrc(length + payload)) + payload;
}

inline std::string cursorFile(uint64_t segment, uint64_t offset) {
    const std::string payload = le64(segment) + le64(offset);
    return payload + le32(zcrc(payload));
}

inline std::string segmentFile(uint64_t number) {
    char name[64];
    std::snprintf(name, sizeof name, "spool-%016llx.seg", static_cast<unsigned long long>(number));
    return name;
}

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every line the engine logs at `level` or more severe, while it lives.
class LogCapture {
public:
    explicit LogCapture(int level = kLogError) {
        level_ = level;
        {
            std::lock_guard<std::mutex> lock(mu());
            lines().clear();
        }
        setLogSink(&LogCapture::write, nullptr);
    }
    ~LogCapture() { setLogSink(nullptr, nullptr); }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mu());
        return std::exchange(lines(), {});
    }
    bool any(const std::string& part) {
        std::lock_guard<std::mutex> lock(mu());
        return std::any_of(lines().begin(), lines().end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        });
    }

private:
    static int write(int level, const char*, const char*, unsigned, const char*, int,
                     const char* message, unsigned) {
        if (level > level_) return 0;
        std::lock_guard<std::mutex> lock(mu());
        lines().emplace_back(message != nullptr ? message : "");
        return 0;
    }
    static std::mutex& mu() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static inline int level_ = kLogError;
};

class SpoolFixture : public ::testing::Test {
protected:
    // Staging in this test's folder, so that a crash image can hold it.
    SpoolLimits staged(SpoolLimits limits) const {
        if (limits.stagingRoot == kDefaultStagingRoot) limits.stagingRoot = staging_;
        return limits;
    }
    std::unique_ptr<Spool> open(SpoolLimits limits = SpoolLimits()) {
        taken_.clear();
        std::unique_ptr<Spool> spool;
        EXPECT_EQ(kOk, Spool::open(dir_, staged(limits), &spool));
        return spool;
    }
    // Every record not yet acknowledged, as the uploader would hold them.
    std::vector<std::string> pendingPayloads(Spool& spool) {
        spool.takeNew(&taken_);
        std::vector<std::string> out;
        for (const auto& record : taken_) out.emplace_back(record.view());
        return out;
    }
    // Opens the spool and answers what it holds; empty when it does not open.
    std::vector<std::string> recovered(SpoolLimits limits = SpoolLimits()) {
        auto spool = open(limits);
        if (!spool) return {};
        return pendingPayloads(*spool);
    }
    void acknowledge(Spool& spool, size_t count) {
        spool.takeNew(&taken_);
        ASSERT_LE(count, taken_.size());
        size_t frames = 0;
        for (size_t i = 0; i < count; ++i) frames += taken_[i].frameBytes;
        spool.acknowledge(taken_[count - 1], count, frames);
        taken_.erase(taken_.begin(), taken_.begin() + static_cast<long>(count));
    }
    std::vector<fs::path> segments() {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path().extension() == ".seg") out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The staging images (all of them, any spool folder's), by file name.
    std::vector<fs::path> stagedImages() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(staging_, ec))
            if (entry.path().extension() == ".seg") out.push_back(entry.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    // Where the newest bytes of a segment are: its staging image while there
    // is one (recovery writes it over the file), else its file.
    fs::path latest(const fs::path& segment) {
        for (const auto& image : stagedImages())
            if (image.filename() == segment.filename()) return image;
        return segment;
    }
    // The folders emptied in place: the spool folder keeps its identity,
    // which its staging folder is named by.
    void clear() {
        taken_.clear();
        emptyFolder(dir_);
        emptyFolder(staging_);
    }
    // The files as a crash of the process would leave them now: what the
    // page cache and the staging images hold, with no trim and no last cursor.
    void keepCrashImage() {
        fs::remove_all(image_);
        fs::create_directories(fs::path(image_) / "work");
        // The spool's threads may delete or rename a file meanwhile; it is
        // then either copied or not, as a crash would find it or not. The
        // images first: one that is gone is then on disk already.
        std::error_code ec;
        fs::copy(staging_, fs::path(image_) / "staging", fs::copy_options::recursive, ec);
        for (const auto& entry : fs::directory_iterator(dir_)) {
            fs::copy_file(entry.path(), fs::path(image_) / "work" / entry.path().filename(), ec);
        }
    }
    void restoreCrashImage() {
        taken_.clear();
        emptyFolder(dir_);
        for (const auto& entry : fs::directory_iterator(fs::path(image_) / "work"))
            fs::copy(entry.path(), fs::path(dir_) / entry.path().filename(),
                     fs::copy_options::recursive);
        emptyFolder(staging_);
        std::error_code ec;
        fs::copy(fs::path(image_) / "staging", staging_, fs::copy_options::recursive, ec);
    }
    // A machine crash: the staging images are gone with the memory.
    void loseStaging() { emptyFolder(staging_); }
    static void emptyFolder(const std::string& dir) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
    }

    lxtest::TempDir folder_{"lxfb-spool"};
    std::string dir_ = folder_.path() + "/work";
    std::string image_ = folder_.path() + "/image";
    std::string staging_ = folder_.path() + "/staging";
    std::deque<SpooledRecord> taken_;

    void SetUp() override {
        fs::create_directory(dir_);
        fs::create_directory(staging_);
    }
};

}  // namespace lxfb::spooltest
