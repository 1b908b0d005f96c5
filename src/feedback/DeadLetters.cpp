#include "DeadLetters.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "DurableFile.h"
#include "FeedbackWrapper.h"
#include "LxLogging.h"
#include "RegularFile.h"
#include "RetryFile.h"
#include "RetryQueue.h"

namespace lum {
namespace obrix {

std::atomic<uint64_t> g_FBEDeadLetterCount{0};

namespace {

const char kFn[] = "addDeadLetter";

// Serialises the read-modify-write of the file.
std::mutex g_fileMutex;

// One line of the reasons file; tabs and line ends in the module name
// become spaces.
std::string reasonLine(const FbFeedBack& record, unsigned refusals, int status) {
    std::string module = record.module_name();
    for (char& c : module)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    const bool fileUnusable = record.has_file_path() && !record.file_path().empty() &&
                              ::access(record.file_path().c_str(), R_OK) != 0;
    const std::string reason =
        fileUnusable ? "attached file " + record.file_path() + " missing or unreadable"
                     : "the engine refuses the record as invalid";
    return std::to_string(static_cast<long long>(::time(nullptr))) + "\t" + std::to_string(status) +
           "\t" + std::to_string(refusals) + "\t" + module + "\t" + reason + "\n";
}

// The reasons file kept in step with `letters`: the lines of the letters
// still there, then `added`.
void writeReasons(size_t keptOld, const std::string& added) {
    const std::string path = engineWorkFile(kDeadLetterReasonsFileName);
    std::string existing;
    readRegularFile(path, kDeadLetterMaxBytes, existing);
    std::vector<std::string> lines;
    for (size_t start = 0; start < existing.size();) {
        const size_t end = existing.find('\n', start);
        const size_t stop = end == std::string::npos ? existing.size() : end + 1;
        lines.push_back(existing.substr(start, stop - start));
        start = stop;
    }
    // Lines of letters dropped for room go first.
    if (lines.size() > keptOld)
        lines.erase(lines.begin(), lines.end() - static_cast<long>(keptOld));
    std::string content;
    for (const std::string& line : lines) content += line;
    content += added;
    replaceFileDurably(path, content.data(), content.size());
}

size_t encodedSize(const std::vector<std::string>& letters) {
    size_t size = encodeRetryFile({}).size();
    for (const std::string& letter : letters) size += 4 + letter.size();
    return size;
}

}  // namespace

bool addDeadLetter(const FbFeedBack& record, unsigned refusals, int status) {
    const std::string path = engineWorkFile(kDeadLetterFileName);
    const std::string letter = record.SerializeAsString();
    const char* module = record.module_name().c_str();
    if (encodedSize({letter}) > kDeadLetterMaxBytes) {
        const uint64_t dropped = ++g_FBEDroppedCount;
        LXLOG(LX_LOG_ERROR, kFn,
              "record of %s refused %u times is too large for %s, dropped (%lu dropped so far)",
              module, refusals, path.c_str(), static_cast<unsigned long>(dropped));
        return true;
    }

    std::lock_guard<std::mutex> lock(g_fileMutex);
    std::string existing;
    std::vector<std::string> letters;
    // A damaged file keeps what can be read of it.
    if (readRegularFile(path, kDeadLetterMaxBytes, existing) == FileRead::kOk)
        decodeRetryFile(existing, letters);
    letters.push_back(letter);
    size_t droppedOld = 0;
    while (letters.size() > kRetryQueueMaxRecords || encodedSize(letters) > kDeadLetterMaxBytes) {
        letters.erase(letters.begin());
        ++droppedOld;
    }
    const std::string bytes = encodeRetryFile(letters);
    const DurableResult result = replaceFileDurably(path, bytes.data(), bytes.size());
    if (!result.ok() && result.fileUntouched()) {
        LXLOG(LX_LOG_ERROR, kFn, "can not write %s (%s: %s), the record of %s stays queued",
              path.c_str(), durableStepName(result.failed), strerror(result.error), module);
        return false;
    }
    writeReasons(letters.size() - 1, reasonLine(record, refusals, status));
    const uint64_t total = ++g_FBEDeadLetterCount;
    LXLOG(LX_LOG_ERROR, kFn,
          "record of %s refused %u times, last with %d, no attempt can deliver it, moved to %s "
          "(%lu so far)",
          module, refusals, status, path.c_str(), static_cast<unsigned long>(total));
    if (droppedOld > 0)
        LXLOG(LX_LOG_WARNING, kFn, "dropped the %zu oldest dead letters to stay within %zu bytes",
              droppedOld, kDeadLetterMaxBytes);
    return true;
}

}  // namespace obrix
}  // namespace lum

namespace lum {
namespace obrix {

std::vector<std::string> takeRequeuedDeadLetters() {
    const std::string path = engineWorkFile(kRequeuedDeadLetterFileName);
    std::vector<std::string> letters;
    std::string bytes;
    if (readRegularFile(path, kDeadLetterMaxBytes, bytes) != FileRead::kOk) return letters;
    if (!decodeRetryFile(bytes, letters))
        LXLOG(LX_LOG_WARNING, "restoreRetryQueue", "%s is damaged, %zu records read from it",
              path.c_str(), letters.size());
    return letters;
}

}  // namespace obrix
}  // namespace lum
