// The property every property-list reader must keep: what it accepts can be
// written in each format that can represent it, and reading that back gives
// an equal list, which writes out to the same bytes again.
#ifndef LXFB_FUZZ_PLIST_ROUND_TRIP_H
#define LXFB_FUZZ_PLIST_ROUND_TRIP_H

#include <cstddef>
#include <cstdint>

namespace lxfuzz {

void checkPlistRoundTrip(const uint8_t* data, size_t size);

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_PLIST_ROUND_TRIP_H
