// The output step every command handler with output ends with.
#ifndef LX_FEEDBACK_HANDLER_OUTPUT_H
#define LX_FEEDBACK_HANDLER_OUTPUT_H

#include <google/protobuf/message_lite.h>

namespace lum {
namespace obrix {

// Writes the serialized size of `message` to *outLen and the encoding into a
// malloc'd buffer at *out (null for size 0), which the host frees with
// LxPluginFree. Answers 0; 20002 for a null out or outLen (nothing written);
// 20006 when the buffer cannot be allocated (*out null); 20001 when the
// message cannot be serialized (missing required fields, larger than an int
// can count; a buffer already made stays in *out). Never throws.
int writeHandlerOutput(const google::protobuf::MessageLite& message, void** out,
                       int* outLen) noexcept;

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_HANDLER_OUTPUT_H
