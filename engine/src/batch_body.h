// The body of one upload: one or more lxfb.upload.Batch messages back to
// back, gzip-compressed as one stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spool.h"

struct libdeflate_compressor;
struct isal_zstream;

namespace lxfb {

// Each record is already a serialized lxfb.upload.Record, so the batch is
// written field by field instead of parsing the records again.
// The bytes of one Batch of `count` records starting at `first`, and
// writing them at `out` (answers their end).
size_t batchBytes(const std::string& guid, uint64_t batchId, const SpooledRecord* first,
                  size_t count);
char* writeBatch(const std::string& guid, uint64_t batchId, const SpooledRecord* first,
                 size_t count, char* out);
// Appends one such Batch to `out`.
void appendBatch(const std::string& guid, uint64_t batchId, const SpooledRecord* first,
                 size_t count, std::string* out);
std::string encodeBatch(const std::string& guid, uint64_t batchId,
                        const std::vector<SpooledRecord>& records);

// One gzip stream per call, each a whole member; the compressor (some
// hundred KiB of tables) is made once and kept by its user. Not for use by
// two threads at once.
class GzipCompressor {
public:
    GzipCompressor();
    ~GzipCompressor();
    GzipCompressor(const GzipCompressor&) = delete;
    GzipCompressor& operator=(const GzipCompressor&) = delete;
    bool compress(const char* input, size_t size, std::string* output);
    bool compress(const std::string& input, std::string* output);

private:
    // Input that ISA-L's output would not fit in the bound kept for it
    // (data that does not compress) goes through libdeflate.
    bool compressFallback(const char* input, size_t size, std::string* output);

    struct Free {
        void operator()(libdeflate_compressor* compressor) const;
    };
    std::unique_ptr<isal_zstream> stream_;
    std::string levelBuffer_;  // ISA-L's hash tables for its level
    std::unique_ptr<libdeflate_compressor, Free> fallback_;
    std::string scratch_;  // the compressed bytes before they are copied out
};

// For callers that compress once in a while.
bool gzipCompress(const std::string& input, std::string* output);

}  // namespace lxfb
