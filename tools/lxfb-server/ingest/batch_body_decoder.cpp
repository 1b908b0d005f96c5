/*
 * Turns a request body into a parsed batch, or into a status and reason for refusing it. Decode
 * inflates gzip, checks the record sizes on the serialized bytes and only then parses, so an
 * oversized record is refused before memory is spent on parsing it. The inflated bytes stay in a
 * buffer reused by the next call, which Trim frees when it has grown large.
 */
#include "ingest/batch_body_decoder.h"

#include "ingest/batch_decoder.h"

namespace lxfb_server {
namespace {

constexpr size_t kKeptBufferBytes = 4u << 20;

DecodeResult Refused(DecodeStatus status, std::string reason) {
    DecodeResult result;
    result.status = status;
    result.reason = std::move(reason);
    return result;
}

DecodeResult OverBatchLimit(size_t limit) {
    DecodeResult result =
        Refused(DecodeStatus::kTooLarge, "batch is over " + std::to_string(limit) + " bytes");
    // Tells this case from a single oversized record, which has the same status: only this one may
    // pass under a higher batch limit.
    result.over_batch_limit = true;
    return result;
}

}  // namespace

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
            return OverBatchLimit(limits.max_batch_bytes);
        case InflateStatus::kOverBudget:
            return Refused(DecodeStatus::kOverBudget, "server is busy");
        }
        // A view of the member buffer, valid until the next Inflate or Trim.
        serialized = ungzipped_;
    } else if (body.size() > limits.max_batch_bytes) {
        return OverBatchLimit(limits.max_batch_bytes);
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
    result.batch_bytes = serialized.size();
    return result;
}

void BatchDecoder::Trim() {
    // Swapping with an empty string releases the memory, where clear() would usually keep the
    // capacity.
    if (ungzipped_.capacity() > kKeptBufferBytes) std::string().swap(ungzipped_);
}

}  // namespace lxfb_server
