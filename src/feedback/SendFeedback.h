// Handing one feedback record to the engine.
#ifndef LX_FEEDBACK_SEND_FEEDBACK_H
#define LX_FEEDBACK_SEND_FEEDBACK_H

#include <functional>

#include "ObrixFBEMsg.pb.h"

namespace lum {
namespace obrix {

// Creates an engine handle, sets its nine properties, attaches the record's
// blob and file path, sends, and destroys the handle. 0 when the engine took
// the record; 20001 when no engine is loaded; otherwise the failing engine
// status (-1 for a call skipped on a closed library). A refused blob, path
// or send queues a copy for retry; `record` itself is not changed.
// Before the worker has made the engine context the engine is not asked:
// the call waits a moment for a start-up in progress, and when there is
// still no context a copy waits in the retry queue and the result is 0.
int sendFeedBack(FbFeedBack& record);

// One attempt as above, without queueing: `onRefused` runs where a refused
// record would be queued (after the blob's or the path's failed line,
// before the send's).
int attemptSend(const FbFeedBack& record, const std::function<void()>& onRefused);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SEND_FEEDBACK_H
