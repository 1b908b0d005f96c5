// Parsing hostile messages makes protobuf log every refusal; at fuzzing
// speed that is most of the run. Targets that parse messages call this once.
#ifndef LXFB_FUZZ_QUIET_PROTOBUF_H
#define LXFB_FUZZ_QUIET_PROTOBUF_H

namespace lxfuzz {

void silenceProtobufLog();

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_QUIET_PROTOBUF_H
