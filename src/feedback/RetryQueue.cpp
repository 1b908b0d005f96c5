#include "RetryQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "FeedbackWrapper.h"
#include "FileHandles.h"
#include "LxLogging.h"
#include "LxUtil.h"
#include "Notify.h"

namespace lum {
namespace obrix {

// g_FBEErrorQueue and g_FBEQueueMutex are defined in PluginState.cpp, which
// fixes the order of the statically constructed state.
uint64_t g_FBECount = 0;
std::atomic<bool> g_bFBEServerError{true};
std::atomic<uint64_t> g_FBEDroppedCount{0};

namespace {

// Retry file: "LXFBRETQ", version and record count (32-bit little-endian),
// then each serialized record preceded by its 32-bit little-endian length.
constexpr char kMagic[8] = {'L', 'X', 'F', 'B', 'R', 'E', 'T', 'Q'};
constexpr uint32_t kFileVersion = 1;
constexpr size_t kHeaderSize = sizeof kMagic + 8;
constexpr size_t kMaxFileSize = kHeaderSize + 4 * kRetryQueueMaxRecords + kRetryQueueMaxBytes;

void putU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t getU32(const std::string& bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

std::string retryFilePath()
{
    return LxProductPath(LXCC_LXFBE_WORK_DIR) + "/" + kRetryQueueFileName;
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the whole file when it is at most kMaxFileSize bytes.
bool readRetryFile(const std::string& path, std::string& bytes)
{
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || fstat(file.get(), &info) != 0) return false;
    if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFileSize) return false;
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = read(file.get(), &bytes[done], bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void raiseCount(uint64_t added)
{
    Guard<Mutex> guard(g_FBEQueueMutex);
    g_FBECount = std::min<uint64_t>(g_FBECount + added, kFBECountCeiling);
}

}  // namespace

int addFeedbackDataToQueue(const FbFeedBack& record)
{
    if (!g_bFBEServerError.exchange(true)) notifyHost(LXP_NOTIFY_FEEDBACK_FAILING);

    FbFeedBack* copy = new FbFeedBack(record);
    FeedbackQueue::Dropped dropped = g_FBEErrorQueue.pushBounded(
        copy, copy->ByteSizeLong(), kRetryQueueMaxRecords, kRetryQueueMaxBytes);
    for (FbFeedBack* old : dropped.values) {
        delete old;
        uint64_t total = ++g_FBEDroppedCount;
        LXLOG(LX_LOG_WARNING, "addFeedbackDataToQueue",
              "retry queue full, dropped the oldest record, %lu dropped so far",
              static_cast<unsigned long>(total));
    }

    bool counted = false;
    uint64_t count = 0;
    {
        Guard<Mutex> guard(g_FBEQueueMutex);
        // Records pushed out for space (not for the record bound) have left
        // the queue as a popped one would.
        for (size_t i = dropped.forRecords; i < dropped.values.size(); ++i)
            if (g_FBECount > 0) --g_FBECount;
        if (g_FBECount < kFBECountCeiling) {
            count = ++g_FBECount;
            counted = true;
        }
    }
    // Logged after the lock is released: no lock is held across file writes.
    if (counted)
        LXLOG(LX_LOG_INFO, "addFeedbackDataToQueue", "save feedback data, current num %lu",
              static_cast<unsigned long>(count));
    return 0;
}

void countPoppedRecord()
{
    Guard<Mutex> guard(g_FBEQueueMutex);
    if (g_FBECount > 0) --g_FBECount;
}

std::string encodeRetryFile(const std::vector<std::string>& records)
{
    std::string out(kMagic, sizeof kMagic);
    putU32(out, kFileVersion);
    putU32(out, static_cast<uint32_t>(records.size()));
    for (const std::string& record : records) {
        putU32(out, static_cast<uint32_t>(record.size()));
        out += record;
    }
    return out;
}

bool decodeRetryFile(const std::string& bytes, std::vector<std::string>& records)
{
    records.clear();
    if (bytes.size() < kHeaderSize || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    if (getU32(bytes, sizeof kMagic) != kFileVersion) return false;
    const uint32_t count = getU32(bytes, sizeof kMagic + 4);
    if (count > kRetryQueueMaxRecords) return false;
    size_t offset = kHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (bytes.size() - offset < 4) return false;
        const uint32_t length = getU32(bytes, offset);
        offset += 4;
        if (length > kRetryQueueMaxBytes || length > bytes.size() - offset) return false;
        records.push_back(bytes.substr(offset, length));
        offset += length;
    }
    return offset == bytes.size();
}

void saveRetryQueue()
{
    std::vector<FbFeedBack*> queued = g_FBEErrorQueue.takeAll();
    {
        Guard<Mutex> guard(g_FBEQueueMutex);
        g_FBECount = 0;
    }
    if (queued.empty()) return;
    std::vector<std::string> records;
    for (FbFeedBack* record : queued) {
        records.push_back(record->SerializeAsString());
        delete record;
    }

    const std::string path = retryFilePath();
    const std::string temporary = path + ".new";
    bool written = false;
    {
        UniqueFd file(
            open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        written = file.get() >= 0 && writeAll(file.get(), encodeRetryFile(records)) &&
                  fsync(file.get()) == 0;
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        LXLOG(LX_LOG_ERROR, "saveRetryQueue", "can not keep %lu queued records in %s",
              static_cast<unsigned long>(records.size()), path.c_str());
        return;
    }
    LXLOG(LX_LOG_INFO, "saveRetryQueue", "kept %lu queued records in %s",
          static_cast<unsigned long>(records.size()), path.c_str());
}

void restoreRetryQueue()
{
    const std::string path = retryFilePath();
    if (access(path.c_str(), F_OK) != 0) return;

    std::string bytes;
    std::vector<std::string> records;
    bool intact = readRetryFile(path, bytes) && decodeRetryFile(bytes, records);
    std::vector<std::pair<FbFeedBack*, size_t>> restored;
    for (const std::string& serialized : records) {
        std::unique_ptr<FbFeedBack> record(new FbFeedBack);
        if (!record->ParseFromString(serialized)) {
            intact = false;
            break;
        }
        restored.emplace_back(record.release(), serialized.size());
    }
    g_FBEErrorQueue.pushFront(restored);
    raiseCount(restored.size());

    if (intact) {
        unlink(path.c_str());
    } else {
        const std::string aside = path + ".damaged";
        rename(path.c_str(), aside.c_str());
        LXLOG(LX_LOG_WARNING, "restoreRetryQueue", "retry file damaged, set aside as %s",
              aside.c_str());
    }
    LXLOG(LX_LOG_INFO, "restoreRetryQueue", "restored %lu queued records",
          static_cast<unsigned long>(restored.size()));
}

}  // namespace obrix
}  // namespace lum
