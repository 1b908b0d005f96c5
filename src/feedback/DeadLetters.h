// Dead letters: records the engine kept refusing while it accepted others
// (an attached file that vanished, a record the engine finds too large).
// Instead of cycling through the retry queue for ever they are moved to
// kDeadLetterFileName in the engine's working folder, mode 0600, in the
// format of the retry file (RetryFile.h), oldest first. The file holds at
// most kDeadLetterMaxBytes; the oldest letters make room for a new one.
#ifndef LX_FEEDBACK_DEAD_LETTERS_H
#define LX_FEEDBACK_DEAD_LETTERS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ObrixFBEMsg.pb.h"

namespace lum {
namespace obrix {

constexpr const char* kDeadLetterFileName = "dead-letters";
constexpr size_t kDeadLetterMaxBytes = 16u * 1024 * 1024;

// Records moved to the dead letters since load.
extern std::atomic<uint64_t> g_FBEDeadLetterCount;

// Appends `record`, refused `refusals` times, to the dead-letter file with
// one level-3 line. True when it left the queue for good: written, or too
// large for the file on its own (then only logged); false when the file
// cannot be written (the record stays queued).
bool addDeadLetter(const FbFeedBack& record, unsigned refusals);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_DEAD_LETTERS_H
