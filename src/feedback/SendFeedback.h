// Handing one feedback record to the engine.
#ifndef LX_FEEDBACK_SEND_FEEDBACK_H
#define LX_FEEDBACK_SEND_FEEDBACK_H

#include "ObrixFBEMsg.pb.h"

namespace lum {
namespace obrix {

// Creates an engine handle, sets its nine properties, attaches the record's
// blob and file path, sends, and destroys the handle. 0 when the engine took
// the record; 20001 when no engine is loaded; otherwise the failing engine
// status (-1 for a call skipped on a closed library). A refused blob, path
// or send queues a copy for retry; `record` itself is not changed.
int sendFeedBack(FbFeedBack& record);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_SEND_FEEDBACK_H
