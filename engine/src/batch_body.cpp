#include "batch_body.h"

#include <libdeflate.h>

#include <cstring>

#include "wire_format.h"

namespace lxfb {
namespace {

// Field numbers of lxfb.upload.Batch.
constexpr uint32_t kBatchGuid = 1;
constexpr uint32_t kBatchId = 2;
constexpr uint32_t kBatchRecords = 3;

// The fastest level: most of the saving at a fraction of the cost of the
// higher ones (the engine compresses every record it uploads).
constexpr int kLevel = 1;

using namespace wire;

}  // namespace

size_t batchBytes(const std::string& guid, uint64_t batchId, const SpooledRecord* first,
                  size_t count) {
    size_t bytes = 1 + varintBytes(guid.size()) + guid.size() + 1 + varintBytes(batchId);
    for (const SpooledRecord* record = first; record != first + count; ++record)
        bytes += 1 + varintBytes(record->payloadSize) + record->payloadSize;
    return bytes;
}

char* writeBatch(const std::string& guid, uint64_t batchId, const SpooledRecord* first,
                 size_t count, char* out) {
    out = putDelimited(out, kBatchGuid, guid.data(), guid.size());
    out = putVarint(putTag(out, kBatchId, kVarint), batchId);
    for (const SpooledRecord* record = first; record != first + count; ++record)
        out = putDelimited(out, kBatchRecords, record->payload, record->payloadSize);
    return out;
}

void appendBatch(const std::string& guid, uint64_t batchId, const SpooledRecord* first,
                 size_t count, std::string* out) {
    const size_t start = out->size();
    out->resize(start + batchBytes(guid, batchId, first, count));
    writeBatch(guid, batchId, first, count, &(*out)[start]);
}

std::string encodeBatch(const std::string& guid, uint64_t batchId,
                        const std::vector<SpooledRecord>& records) {
    std::string body;
    appendBatch(guid, batchId, records.data(), records.size(), &body);
    return body;
}

void GzipCompressor::Free::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

GzipCompressor::GzipCompressor() : compressor_(libdeflate_alloc_compressor(kLevel)) {}

bool GzipCompressor::compress(const char* input, size_t size, std::string* output) {
    if (!compressor_) return false;
    // Into a buffer kept between calls, then copied at its compressed size:
    // a string sized to the bound would be zero-filled first every time.
    const size_t bound = libdeflate_gzip_compress_bound(compressor_.get(), size);
    if (scratch_.size() < bound) scratch_.resize(bound);
    const size_t written =
        libdeflate_gzip_compress(compressor_.get(), input, size, &scratch_[0], scratch_.size());
    output->assign(scratch_.data(), written);
    return written > 0;
}

bool GzipCompressor::compress(const std::string& input, std::string* output) {
    return compress(input.data(), input.size(), output);
}

bool gzipCompress(const std::string& input, std::string* output) {
    GzipCompressor compressor;
    return compressor.compress(input, output);
}

}  // namespace lxfb
