/*
 * Turns protobuf's logging off by installing a null log handler.
 */
#include "QuietProtobuf.h"

#include <google/protobuf/stubs/logging.h>

namespace lxfuzz {

void silenceProtobufLog() { google::protobuf::SetLogHandler(nullptr); }

}  // namespace lxfuzz
