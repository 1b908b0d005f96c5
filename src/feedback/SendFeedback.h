// Handing one feedback record to the engine.
#ifndef LX_FEEDBACK_SEND_FEEDBACK_H
#define LX_FEEDBACK_SEND_FEEDBACK_H

#include <functional>

#include "ObrixFBEMsg.pb.h"

namespace lum {
namespace obrix {

// The engine's status for a handle asked of a context it does not know.
constexpr int kNoContextStatus = -3;

// Creates an engine handle, sets its nine properties, attaches the record's
// blob and file path, sends, and destroys the handle. 0 when the engine took
// the record; 20001 when no engine is loaded; otherwise the failing engine
// status (-1 for a call skipped on a closed library). A refused blob, path
// or send queues a copy for retry; `record` itself is not changed.
// Before the worker has made the engine context the engine is not asked:
// the call waits a few milliseconds for a start-up in progress (not at all
// once it has failed), and when there is still no context a copy waits in
// the retry queue and the result is what creating a handle without a
// context answers, kNoContextStatus, logged as a refused handle.
int sendFeedBack(FbFeedBack& record);

// One attempt as above, without queueing: `onRefused` runs, with the
// refusing status, where a refused record would be queued (after the blob's
// or the path's failed line, before the send's).
int attemptSend(const FbFeedBack& record, const std::function<void(int)>& onRefused);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SEND_FEEDBACK_H
