/*
 * Checks and parses serialized batches. CheckRecordSizes walks the top-level fields without
 * building messages, so it can run before DecodeBatch, which does the full parse and insists on a
 * GUID. The walk reports only oversized records and returns an empty string on malformed input.
 */
#include "ingest/batch_decoder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace lxfb_server {
namespace {

using google::protobuf::internal::WireFormatLite;

constexpr int kRecordsField = 3;  // Batch.records

}  // namespace

std::string DecodeBatch(std::string_view body, lxfb::upload::Batch& batch) {
    // ParseFromArray also fails when a required field is missing.
    if (body.size() > static_cast<size_t>(INT32_MAX) ||
        !batch.ParseFromArray(body.data(), static_cast<int>(body.size()))) {
        return "body is not a complete lxfb.upload.Batch";
    }
    // The GUID is half of every record's key: an empty one would merge machines.
    if (batch.guid().empty()) return "batch has an empty guid";
    return {};
}

std::string CheckRecordSizes(std::string_view body, size_t max_record_bytes) {
    google::protobuf::io::CodedInputStream in(
        reinterpret_cast<const uint8_t*>(body.data()),
        static_cast<int>(std::min<size_t>(body.size(), INT32_MAX)));
    size_t index = 0;
    // ReadTag returns 0 at the end of the input and also on a broken tag, so either ends the walk.
    while (const uint32_t tag = in.ReadTag()) {
        // A record starts with tag 26, that is field 3 shifted left by 3 plus wire type 2,
        // followed by its length.
        if (WireFormatLite::GetTagFieldNumber(tag) == kRecordsField &&
            WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
            uint32_t length = 0;
            if (!in.ReadVarint32(&length)) return {};
            // A record of exactly the limit passes. The index in the message counts from zero.
            if (length > max_record_bytes) {
                return "record " + std::to_string(index) + " has " + std::to_string(length) +
                       " bytes, over the limit of " + std::to_string(max_record_bytes);
            }
            if (!in.Skip(static_cast<int>(length))) return {};
            ++index;
        } else if (!WireFormatLite::SkipField(&in, tag)) {
            return {};
        }
    }
    return {};
}

}  // namespace lxfb_server
