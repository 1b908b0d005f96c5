// Dead letters: records no attempt can deliver (an attached file that
// vanished or cannot be read, a record the engine calls invalid, such as
// one too large). Instead of cycling through the retry queue for ever they
// are moved to kDeadLetterFileName in the engine's working folder, mode
// 0600, in the format of the retry file (RetryFile.h), oldest first. The
// file holds at most kDeadLetterMaxBytes; the oldest letters make room for
// a new one.
//
// Beside it, kDeadLetterReasonsFileName says why, one line per letter in
// the same order, fields separated by tabs:
//   <seconds since 1970> <engine status of the last refusal> <refusals>
//   <module name> <reason>
// so a host tool can show and count them (obrix-host dead-letters).
//
// Putting them back: a host tool renames the dead-letter file to
// kRequeuedDeadLetterFileName (and removes the reasons); the next start-up
// puts those records at the back of the restored retry queue, with no
// strike, and removes the file.
#ifndef LX_FEEDBACK_DEAD_LETTERS_H
#define LX_FEEDBACK_DEAD_LETTERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ObrixFBEMsg.pb.h"

namespace lum {
namespace obrix {

constexpr const char* kDeadLetterFileName = "dead-letters";
constexpr const char* kDeadLetterReasonsFileName = "dead-letters.reasons";
constexpr const char* kRequeuedDeadLetterFileName = "dead-letters.requeue";
constexpr size_t kDeadLetterMaxBytes = 16u * 1024 * 1024;

// Records moved to the dead letters since load.
extern std::atomic<uint64_t> g_FBEDeadLetterCount;

// Appends `record`, refused `refusals` times (the last with `status`), to
// the dead-letter file with one level-3 line. True when it left the queue
// for good: written, or too large for the file on its own (then only
// logged); false when the file cannot be written (the record stays queued).
bool addDeadLetter(const FbFeedBack& record, unsigned refusals, int status);

// Start-up: the records a host tool put back (kRequeuedDeadLetterFileName),
// which leave that file for the retry queue; empty when there are none.
std::vector<std::string> takeRequeuedDeadLetters();

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_DEAD_LETTERS_H
