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

class RecordEncoding {
public:
    // `fileContent` is the attached file's content (ignored without a path).
    RecordEncoding(const RecordDraft& draft, std::string_view fileContent, uint64_t acceptedUnixMs);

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
    size_t bodyBytes_ = 0;  // every field but the sequence
};

}  // namespace lxfb
