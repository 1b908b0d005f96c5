// The spool's cursor file "spool.cursor": the segment number and offset just
// past the last acknowledged frame (two u64 and a CRC-32, sealed_state.h).
// It is replaced whole, never rewritten in place.
//
// The cursor only saves work: a missing, empty, damaged or unreadable one
// costs records sent again (the server keeps one copy of each), never the
// start of the engine nor a record. Such a cursor is reported and read as
// "nothing acknowledged".
#pragma once

#include <cstdint>
#include <string>

#include "spool_files.h"

namespace lxfb {

struct SpoolCursor {
    uint64_t segment = 0;  // 0: nothing acknowledged
    uint64_t offset = 0;
};

extern const char kCursorName[];

enum class CursorRead { kAbsent, kIntact, kDiscarded };

CursorRead loadCursor(SpoolFiles& files, const std::string& dir, SpoolCursor* out);
int saveCursor(SpoolFiles& files, const std::string& dir, const SpoolCursor& cursor);
std::string cursorBytes(const SpoolCursor& cursor);

}  // namespace lxfb
