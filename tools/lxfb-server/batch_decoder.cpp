/*
 * Turns an upload body into a parsed batch or a refusal with a reason. Decode first unpacks gzip
 * under the size limit, then checks record lengths on the raw bytes, then charges the memory
 * budget, and parses last, so an oversized batch is refused before its records are built. The
 * inflater and its output buffer are reused between calls, so a decoder handles one body at a
 * time.
 */
#include "batch_decoder.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace lxfb_server {
namespace {

using google::protobuf::internal::WireFormatLite;

constexpr int kRecordsField = 3;  // Batch.records
constexpr size_t kKeptBufferBytes = 1u << 20;

DecodeResult Refused(DecodeStatus status, std::string reason) {
  DecodeResult result;
  result.status = status;
  result.reason = std::move(reason);
  return result;
}

}  // namespace

// Returns "" when the batch is usable. The size is tested first because ParseFromArray takes an
// int.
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

// Walks the top-level fields without building any record. Broken wire data also returns "",
// because the parse that follows in Decode reports it as malformed.
std::string CheckRecordSizes(std::string_view body, size_t max_record_bytes) {
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(body.data()),
                                            static_cast<int>(std::min<size_t>(body.size(), INT32_MAX)));
  size_t index = 0;
  while (const uint32_t tag = in.ReadTag()) {
    if (WireFormatLite::GetTagFieldNumber(tag) == kRecordsField &&
        WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_LENGTH_DELIMITED) {
      uint32_t length = 0;
      if (!in.ReadVarint32(&length)) return {};
      // With a limit of 1000, a first record of 1500 bytes is refused as "record 0". The stated
      // length is enough; the record's bytes need not have been read.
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

// A null `charge` skips the budget step before parsing. `batch` may have been written to even when
// the result is a refusal.
DecodeResult BatchDecoder::Decode(std::string_view body, bool gzip, const DecodeLimits& limits,
                                  BudgetCharge* charge, lxfb::upload::Batch& batch) {
  std::string_view serialized = body;
  if (gzip) {
    switch (inflater_.Inflate(body, limits.max_batch_bytes, charge, ungzipped_)) {
      case InflateStatus::kOk:
        break;
      case InflateStatus::kMalformed:
        return Refused(DecodeStatus::kMalformed, "body is not gzip");
      case InflateStatus::kTooLarge:
        return Refused(DecodeStatus::kTooLarge,
                       "batch is over " + std::to_string(limits.max_batch_bytes) + " bytes");
      case InflateStatus::kOverBudget:
        return Refused(DecodeStatus::kOverBudget, "server is busy");
    }
    // Only a view of the buffer, which must not change until parsing is done.
    serialized = ungzipped_;
  } else if (body.size() > limits.max_batch_bytes) {
    return Refused(DecodeStatus::kTooLarge,
                   "batch is over " + std::to_string(limits.max_batch_bytes) + " bytes");
  }
  std::string too_large = CheckRecordSizes(serialized, limits.max_record_bytes);
  if (!too_large.empty()) return Refused(DecodeStatus::kTooLarge, std::move(too_large));
  // The parsed records take about as much again as their serialized form.
  if (charge != nullptr && !charge->Grow(serialized.size())) {
    return Refused(DecodeStatus::kOverBudget, "server is busy");
  }
  std::string refused = DecodeBatch(serialized, batch);
  if (!refused.empty()) return Refused(DecodeStatus::kMalformed, std::move(refused));
  DecodeResult result;
  // The size after unpacking, not the number of bytes received.
  result.batch_bytes = serialized.size();
  return result;
}

void BatchDecoder::Trim() {
  // Swapping with a temporary frees the memory, which clear() would keep. Buffers of up to 1 MiB
  // stay for the next body.
  if (ungzipped_.capacity() > kKeptBufferBytes) std::string().swap(ungzipped_);
}

}  // namespace lxfb_server
