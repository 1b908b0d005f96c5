// The property every property-list reader must keep: what it accepts can be
// written in each format that can represent it, and reading that back gives
// an equal list, which writes out to the same bytes again.
#ifndef LXFB_FUZZ_PLIST_ROUND_TRIP_H
#define LXFB_FUZZ_PLIST_ROUND_TRIP_H

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>

namespace lxfuzz {

void checkPlistRoundTrip(const uint8_t* data, size_t size);

// Whether `reread`, read back from `original` written in `format`, is what
// that format keeps of it: all of it, except that XML keeps dates to the
// whole second and writes a date it has no text for (not finite, or
// hundreds of millions of years away) as the reference date.
bool sameAfterWriting(CFTypeRef original, CFTypeRef reread, CFPropertyListFormat format);

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_PLIST_ROUND_TRIP_H
