#include "RetryFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "DurableFile.h"
#include "FeedbackWrapper.h"
#include "DeadLetters.h"
#include "LxLogging.h"
#include "RegularFile.h"
#include "RetryQueue.h"

namespace lum {
namespace obrix {

std::atomic<uint64_t> g_FBEUnkeptCount{0};

namespace {

constexpr char kMagic[8] = {'L', 'X', 'F', 'B', 'R', 'E', 'T', 'Q'};
constexpr uint32_t kFileVersion = 1;
// 16 bytes: 8 of magic, 4 of version, 4 of record count.
constexpr size_t kHeaderSize = sizeof kMagic + 8;

// How many records restored from the retry file are still in memory; the
// file stays while there are any. Guarded by g_savedMutex, as is removing
// the file.
std::mutex g_savedMutex;
size_t g_savedInMemory = 0;

void putU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t getU32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
    return value;
}

std::string retryFilePath() { return engineWorkFile(kRetryQueueFileName); }

// The numbers of the damaged files set aside so far, lowest (oldest) first.
std::vector<unsigned long> damagedFileNumbers(const std::string& folder) {
    std::vector<unsigned long> numbers;
    const std::string prefix = kDamagedRetryFilePrefix;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = file.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
            continue;
        numbers.push_back(std::stoul(digits));
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

// Moves a damaged retry file out of the way under the next free number and
// keeps only the newest kKeptDamagedRetryFiles.
void setAsideDamaged(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    std::vector<unsigned long> numbers = damagedFileNumbers(folder);
    const unsigned long next = numbers.empty() ? 1 : numbers.back() + 1;
    const std::string aside = folder + "/" + kDamagedRetryFilePrefix + std::to_string(next);
    if (rename(path.c_str(), aside.c_str()) != 0) {
        LXLOG(LX_LOG_ERROR, "restoreRetryQueue",
              "retry file damaged, can not set it aside as %s: %s", aside.c_str(), strerror(errno));
        return;
    }
    LXLOG(LX_LOG_WARNING, "restoreRetryQueue", "retry file damaged, set aside as %s",
          aside.c_str());
    numbers.push_back(next);
    while (numbers.size() > static_cast<size_t>(kKeptDamagedRetryFiles)) {
        const std::string oldest =
            folder + "/" + kDamagedRetryFilePrefix + std::to_string(numbers.front());
        numbers.erase(numbers.begin());
        if (unlink(oldest.c_str()) == 0)
            LXLOG(LX_LOG_WARNING, "restoreRetryQueue", "removed %s, the oldest damaged retry file",
                  oldest.c_str());
    }
}

std::string encodeEntries(const std::vector<std::pair<QueuedRecord*, size_t>>& entries) {
    std::vector<std::string> records;
    records.reserve(entries.size());
    for (const auto& entry : entries) records.push_back(entry.first->record.SerializeAsString());
    return encodeRetryFile(records);
}

// Reads the records of the retry file at `path` into `entries`; false when
// the file was damaged (the records before the damage are kept).
bool readSavedRecords(const std::string& path,
                      std::vector<std::pair<QueuedRecord*, size_t>>& entries) {
    std::string bytes;
    std::vector<std::string> records;
    bool intact = readRegularFile(path, maxRetryFileSize(), bytes) == FileRead::kOk &&
                  decodeRetryFile(bytes, records);
    for (const std::string& serialized : records) {
        std::unique_ptr<QueuedRecord> entry(new QueuedRecord);
        if (!entry->record.ParseFromString(serialized)) {
            intact = false;
            break;
        }
        entry->refusedBefore = true;
        entries.emplace_back(entry.release(), serialized.size());
    }
    return intact;
}

}  // namespace

std::string encodeRetryFile(const std::vector<std::string>& records) {
    std::string out(kMagic, sizeof kMagic);
    putU32(out, kFileVersion);
    putU32(out, static_cast<uint32_t>(records.size()));
    for (const std::string& record : records) {
        putU32(out, static_cast<uint32_t>(record.size()));
        out += record;
    }
    return out;
}

bool decodeRetryFile(const std::string& bytes, std::vector<std::string>& records) {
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

size_t maxRetryFileSize() { return kHeaderSize + 4 * kRetryQueueMaxRecords + kRetryQueueMaxBytes; }

void saveRetryQueue() {
    std::vector<std::pair<QueuedRecord*, size_t>> queued = g_FBEErrorQueue.takeAllSized();
    if (queued.empty()) return;
    const std::string path = retryFilePath();
    const std::string bytes = encodeEntries(queued);
    const DurableResult result = replaceFileDurably(path, bytes.data(), bytes.size());
    if (result.ok()) {
        {
            std::lock_guard<std::mutex> lock(g_savedMutex);
            g_savedInMemory = 0;  // the new file holds them all
        }
        for (auto& entry : queued) delete entry.first;
        {
            Guard<Mutex> guard(g_FBEQueueMutex);
            g_FBECount = 0;
        }
        LXLOG(LX_LOG_INFO, "saveRetryQueue", "kept %lu queued records in %s",
              static_cast<unsigned long>(queued.size()), path.c_str());
        return;
    }
    // Only the folder's fsync failed: the file holds them, perhaps not
    // durably. They stay in memory as records of that file.
    if (!result.fileUntouched()) {
        for (auto& entry : queued) entry.first->fromSavedFile = true;
        std::lock_guard<std::mutex> lock(g_savedMutex);
        g_savedInMemory = queued.size();
    }
    g_FBEErrorQueue.pushFront(queued);
    if (!result.fileUntouched()) {
        LXLOG(LX_LOG_ERROR, "saveRetryQueue", "kept %lu queued records in %s, but %s failed (%s)",
              static_cast<unsigned long>(queued.size()), path.c_str(),
              durableStepName(result.failed), strerror(result.error));
        return;
    }
    // Kept nowhere but in memory: a start-up in this process still sends
    // them, the end of the process loses them. Counted, never reported as
    // kept.
    const uint64_t unkept = g_FBEUnkeptCount.fetch_add(queued.size()) + queued.size();
    LXLOG(LX_LOG_ERROR, "saveRetryQueue",
          "can not keep %lu queued records in %s (%s: %s): they are lost when the process ends "
          "without another start-up (%lu so far)",
          static_cast<unsigned long>(queued.size()), path.c_str(), durableStepName(result.failed),
          strerror(result.error), static_cast<unsigned long>(unkept));
}

// Dead letters a host tool put back join the retry file (so a kill before
// the next finalize loses none), at its end.
static void mergeRequeuedDeadLetters() {
    {
        std::lock_guard<std::mutex> lock(g_savedMutex);
        // The retry file's records are in memory, the file perhaps stale:
        // the letters wait for the next start-up.
        if (g_savedInMemory > 0) return;
    }
    const std::vector<std::string> letters = takeRequeuedDeadLetters();
    const std::string requeued = engineWorkFile(kRequeuedDeadLetterFileName);
    if (letters.empty()) {
        unlink(requeued.c_str());
        return;
    }
    const std::string path = retryFilePath();
    std::string bytes;
    std::vector<std::string> records;
    if (access(path.c_str(), F_OK) == 0 &&
        (readRegularFile(path, maxRetryFileSize(), bytes) != FileRead::kOk ||
         !decodeRetryFile(bytes, records))) {
        LXLOG(LX_LOG_WARNING, "restoreRetryQueue", "%s is damaged: the put-back dead letters wait",
              path.c_str());
        return;
    }
    records.insert(records.end(), letters.begin(), letters.end());
    const std::string merged = encodeRetryFile(records);
    const DurableResult result = replaceFileDurably(path, merged.data(), merged.size());
    if (!result.ok()) {
        LXLOG(LX_LOG_ERROR, "restoreRetryQueue",
              "can not put %zu dead letters back into %s (%s: %s)", letters.size(), path.c_str(),
              durableStepName(result.failed), strerror(result.error));
        return;
    }
    unlink(requeued.c_str());
    LXLOG(LX_LOG_NOTICE, "restoreRetryQueue", "put %zu dead letters back into the retry queue",
          letters.size());
}

void restoreRetryQueue() {
    mergeRequeuedDeadLetters();
    const std::string path = retryFilePath();
    {
        std::lock_guard<std::mutex> lock(g_savedMutex);
        if (g_savedInMemory > 0) {
            // A save that failed left them queued; reading them again would
            // queue them twice.
            LXLOG(LX_LOG_INFO, "restoreRetryQueue", "the records of %s are still queued",
                  path.c_str());
            return;
        }
    }
    if (access(path.c_str(), F_OK) != 0) return;

    std::vector<std::pair<QueuedRecord*, size_t>> restored;
    bool kept = readSavedRecords(path, restored);
    if (!kept) {
        setAsideDamaged(path);
        // What could be read is written again, so it is not only in memory.
        const std::string bytes = encodeEntries(restored);
        kept = !restored.empty() && replaceFileDurably(path, bytes.data(), bytes.size()).ok();
    }
    {
        std::lock_guard<std::mutex> lock(g_savedMutex);
        if (kept && restored.empty()) unlink(path.c_str());
        g_savedInMemory = kept ? restored.size() : 0;
    }
    for (auto& entry : restored) entry.first->fromSavedFile = kept;
    g_FBEErrorQueue.pushFront(restored);
    raiseQueuedCount(restored.size());
    LXLOG(LX_LOG_INFO, "restoreRetryQueue", "restored %lu queued records",
          static_cast<unsigned long>(restored.size()));
}

void savedRecordLeft() {
    const std::string path = retryFilePath();
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(g_savedMutex);
        if (g_savedInMemory == 0 || --g_savedInMemory > 0) return;
        removed = unlink(path.c_str()) == 0;
    }
    if (removed)
        LXLOG(LX_LOG_INFO, "restoreRetryQueue", "every record of %s has left the queue, removed it",
              path.c_str());
}

}  // namespace obrix
}  // namespace lum
