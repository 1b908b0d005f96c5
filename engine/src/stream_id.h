// The identifier of one numbering of records. Sequence numbers live in the
// working folder, which an operator may clear, a backup may roll back or a
// damaged file may reset; a fresh random stream at every start of the
// service keeps (GUID, stream, sequence) unique whatever happened to them.
#pragma once

#include <cstdint>

namespace lxfb {

// 64 bits from the kernel's random source, never 0 (0 means "no stream").
// False only when the kernel gives no random bytes.
bool newStreamId(uint64_t* id);

}  // namespace lxfb
