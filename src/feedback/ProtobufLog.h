// Sends protobuf's own diagnostics (for example "missing required fields")
// to the plug-in's debug log instead of the host's stderr.
#ifndef LX_FEEDBACK_PROTOBUF_LOG_H
#define LX_FEEDBACK_PROTOBUF_LOG_H

namespace lum {
namespace obrix {

// Installs the log handler; the first call does it, later calls are cheap.
void routeProtobufLog();

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_PROTOBUF_LOG_H
