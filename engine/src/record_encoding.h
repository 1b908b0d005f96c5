// A draft's lxfb.upload.Record in its wire form, written field by field
// straight into its destination (the spool's mapping) instead of building
// the message and serializing it into a buffer first. The bytes are those
// the generated serializer writes: fields in number order, the same
// presence rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "record_draft.h"

namespace lxfb {

uint64_t acceptedNowUnixMs();

// Any nonzero stream sizes an encoding the same: the field has a fixed width.
constexpr uint64_t kAnyStream = ~uint64_t{0};

class RecordEncoding {
public:
    // `fileContent` is the attached file's content (ignored without a path);
    // `streamId` 0 writes no stream (the record of an engine without one).
    RecordEncoding(const RecordDraft& draft, std::string_view fileContent, uint64_t acceptedUnixMs,
                   uint64_t streamId = 0);

    // Another nonzero stream, once the real one is known (see kAnyStream).
    void setStream(uint64_t streamId);

    // Whether the record fits in `maxBytes` whatever sequence number it gets.
    bool fits(size_t maxBytes) const;
    size_t size(uint64_t sequence) const;
    // Writes exactly size(sequence) bytes at `out`.
    void write(uint64_t sequence, char* out) const;

private:
    const RecordDraft& draft_;
    std::string_view fileName_;
    std::string_view fileContent_;
    uint64_t acceptedUnixMs_;
    uint64_t streamId_;
    size_t bodyBytes_ = 0;  // every field but the sequence
};

}  // namespace lxfb
