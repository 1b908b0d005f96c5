/*
 * Moves a refused record into a bounded file by rewriting that file as a whole: read the old
 * letters, append the new one, drop from the front until both limits hold, replace durably. The
 * result tells the caller whether the record may leave its queue.
 */
#include "DeadLetters.h"

#include <cstring>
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

// Computes the length without encoding: the empty file's size plus 4 bytes and the content for
// each letter, so a 100-byte letter adds 104. It must stay in step with encodeRetryFile, or the
// byte limit no longer holds.
size_t encodedSize(const std::vector<std::string>& letters)
{
    size_t size = encodeRetryFile({}).size();
    for (const std::string& letter : letters) size += 4 + letter.size();
    return size;
}

}  // namespace

bool addDeadLetter(const FbFeedBack& record, unsigned refusals)
{
    const std::string path = engineWorkFile(kDeadLetterFileName);
    const std::string letter = record.SerializeAsString();
    const char* module = record.module_name().c_str();
    // Checked before the old file is read: a letter that cannot fit alone would otherwise push out
    // every older one and then itself.
    if (encodedSize({letter}) > kDeadLetterMaxBytes) {
        const uint64_t dropped = ++g_FBEDroppedCount;
        LXLOG(LX_LOG_ERROR, kFn, "record of %s refused %u times is too large for %s, dropped (%lu dropped so far)",
              module, refusals, path.c_str(), static_cast<unsigned long>(dropped));
        return true;
    }

    // Held from the read to the replacement. Otherwise two threads could start from the same old
    // content, and the later rename would lose the other's letter.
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
    // A failed folder sync passes as written, because the file already contains the letter;
    // keeping the record queued could store it twice.
    if (!result.ok() && result.fileUntouched()) {
        LXLOG(LX_LOG_ERROR, kFn, "can not write %s (%s: %s), the record of %s stays queued", path.c_str(),
              durableStepName(result.failed), strerror(result.error), module);
        return false;
    }
    const uint64_t total = ++g_FBEDeadLetterCount;
    LXLOG(LX_LOG_ERROR, kFn, "record of %s refused %u times while the engine took others, moved to %s (%lu so far)",
          module, refusals, path.c_str(), static_cast<unsigned long>(total));
    if (droppedOld > 0)
        LXLOG(LX_LOG_WARNING, kFn, "dropped the %zu oldest dead letters to stay within %zu bytes", droppedOld,
              kDeadLetterMaxBytes);
    return true;
}

}  // namespace obrix
}  // namespace lum
