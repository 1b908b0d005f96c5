/*
 * Encodes a record in protobuf wire form in two steps: the constructor adds up the field sizes,
 * and write() later puts the same fields at the destination. Both must agree on which fields are
 * present, since write() checks no bounds and relies on room for size(sequence) bytes. The draft
 * is held by reference and the file's name and content as views, so they must stay alive and
 * unchanged until write() is done.
 */
#include "record_encoding.h"

#include <cassert>
#include <chrono>
#include <cstring>

#include "wire_format.h"

namespace lxfb {
namespace {

// Field numbers of lxfb.upload.Record; a property's field is its number + 2.
constexpr uint32_t kSequence = 1;
// Property 0 becomes field 2 and property 8 field 10; a tenth property would collide with kBlob.
constexpr uint32_t kFirstProperty = 2;
constexpr uint32_t kBlob = 11;
constexpr uint32_t kFileName = 12;
constexpr uint32_t kFileContent = 13;
constexpr uint32_t kAcceptedUnixMs = 14;
// The last field number whose protobuf tag fits in one byte; field 16 would need two and upset
// sums that count kTagBytes per field.
constexpr uint32_t kStreamId = 15;
constexpr size_t kStreamIdBytes = wire::kTagBytes + 8;

using namespace wire;

char* putDelimited(char* out, uint32_t field, std::string_view bytes) {
    return wire::putDelimited(out, field, bytes.data(), bytes.size());
}

// "/a/b.txt" gives "b.txt", a path without a slash is returned whole, and one ending in a slash
// gives an empty name. The result points into path.
std::string_view baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string_view name(path);
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

uint64_t acceptedNowUnixMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

RecordEncoding::RecordEncoding(const RecordDraft& draft, std::string_view fileContent,
                               uint64_t acceptedUnixMs, uint64_t streamId)
    : draft_(draft), acceptedUnixMs_(acceptedUnixMs), streamId_(streamId) {
    for (const DraftValue& property : draft.properties)
        if (property) bodyBytes_ += delimitedBytes(property->size());
    if (draft.blob) bodyBytes_ += delimitedBytes(draft.blob->size());
    if (draft.filePath) {
        fileName_ = baseName(*draft.filePath);
        fileContent_ = fileContent;
        bodyBytes_ += delimitedBytes(fileName_.size()) + delimitedBytes(fileContent_.size());
    }
    bodyBytes_ += kTagBytes + varintBytes(acceptedUnixMs_);
    if (streamId_ != 0) bodyBytes_ += kStreamIdBytes;
}

void RecordEncoding::setStream(uint64_t streamId) {
    // An encoding built with stream 0 has not counted the field, so setting one later would make
    // write() overrun size().
    assert(streamId != 0 && streamId_ != 0);
    streamId_ = streamId;
}

bool RecordEncoding::fits(size_t maxBytes) const {
    // Reserves the longest varint for the sequence, so a record a few bytes under the limit may be
    // refused although its actual number is short.
    return bodyBytes_ + kTagBytes + kMaxVarintBytes <= maxBytes;
}

size_t RecordEncoding::size(uint64_t sequence) const {
    return kTagBytes + varintBytes(sequence) + bodyBytes_;
}

void RecordEncoding::write(uint64_t sequence, char* out) const {
    out = putVarint(putTag(out, kSequence, kVarint), sequence);
    for (size_t i = 0; i < draft_.properties.size(); ++i)
        if (draft_.properties[i])
            out =
                putDelimited(out, kFirstProperty + static_cast<uint32_t>(i), *draft_.properties[i]);
    if (draft_.blob) out = putDelimited(out, kBlob, *draft_.blob);
    if (draft_.filePath) {
        out = putDelimited(out, kFileName, fileName_);
        out = putDelimited(out, kFileContent, fileContent_);
    }
    out = putVarint(putTag(out, kAcceptedUnixMs, kVarint), acceptedUnixMs_);
    if (streamId_ != 0) putFixed64(putTag(out, kStreamId, kFixed64), streamId_);
}

}  // namespace lxfb
