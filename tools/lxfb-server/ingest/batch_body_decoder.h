#ifndef LXFB_SERVER_BATCH_BODY_DECODER_H
#define LXFB_SERVER_BATCH_BODY_DECODER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "ingest/gzip_inflater.h"
#include "http/inflight_budget.h"
#include "lxfb_upload.pb.h"

namespace lxfb_server {

struct DecodeLimits {
    size_t max_batch_bytes;   // after gzip is undone
    size_t max_record_bytes;  // one serialized record
};

enum class DecodeStatus {
    kOk,
    kMalformed,   // 400: not gzip, not a batch, no guid
    kTooLarge,    // 413: over a limit, never acceptable
    kOverBudget,  // 503: the server holds too much for other requests now
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::kOk;
    std::string reason;             // for the answer's body when not kOk
    size_t batch_bytes = 0;         // the uncompressed batch
    bool over_batch_limit = false;  // kTooLarge because of max_batch_bytes
};

// Request body to batch: undoes gzip within the limits, checks the records'
// sizes and parses, charging `charge` (when given) for the memory it takes.
// Keeps its buffers between calls; one per thread.
class BatchDecoder {
public:
    DecodeResult Decode(std::string_view body, bool gzip, const DecodeLimits& limits,
                        BudgetCharge* charge, lxfb::upload::Batch& batch);
    // Gives back a buffer that a large batch left behind.
    void Trim();
    // Memory its buffer holds now.
    size_t buffer_bytes() const { return ungzipped_.capacity(); }

private:
    GzipInflater inflater_;
    std::string ungzipped_;
};

}  // namespace lxfb_server

#endif
