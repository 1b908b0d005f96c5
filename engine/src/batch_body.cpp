#include "batch_body.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <cstring>

#include "wire_format.h"

namespace lxfb {
namespace {

// Field numbers of lxfb.upload.Batch.
constexpr uint32_t kBatchGuid = 1;
constexpr uint32_t kBatchId = 2;
constexpr uint32_t kBatchRecords = 3;

// The engine compresses every record it uploads, on its upload thread, so
// the compressor's speed is most of that thread's cost. ISA-L's level 1
// compresses text records to about the size libdeflate's level 1 does
// (within a few per cent) in less than half its time, and repetitive ones
// in a tenth; its output is a plain gzip member, as the server expects.
constexpr int kLevel = 1;
constexpr size_t kLevelBufferBytes = ISAL_DEF_LVL1_DEFAULT;
// Compressed output larger than this much over its input is left to the
// fallback: ISA-L has no bound of its own for its worst case.
size_t outputRoom(size_t size) { return size + size / 8 + 4096; }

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

GzipCompressor::GzipCompressor()
    : stream_(new isal_zstream), levelBuffer_(kLevelBufferBytes, '\0') {}

GzipCompressor::~GzipCompressor() = default;

bool GzipCompressor::compress(const char* input, size_t size, std::string* output) {
    // ISA-L counts sizes in 32 bits.
    if (size > UINT32_MAX / 2) return compressFallback(input, size, output);
    // Into a buffer kept between calls, then copied at its compressed size:
    // a string sized to the bound would be zero-filled first every time.
    const size_t room = outputRoom(size);
    if (scratch_.size() < room) scratch_.resize(room);
    isal_zstream& stream = *stream_;
    isal_deflate_stateless_init(&stream);
    stream.level = kLevel;
    stream.level_buf = reinterpret_cast<uint8_t*>(&levelBuffer_[0]);
    stream.level_buf_size = static_cast<uint32_t>(levelBuffer_.size());
    stream.gzip_flag = IGZIP_GZIP;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input));
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = reinterpret_cast<uint8_t*>(&scratch_[0]);
    stream.avail_out = static_cast<uint32_t>(room);
    if (isal_deflate_stateless(&stream) != COMP_OK || stream.avail_in != 0)
        return compressFallback(input, size, output);
    output->assign(scratch_.data(), stream.total_out);
    return stream.total_out > 0;
}

bool GzipCompressor::compressFallback(const char* input, size_t size, std::string* output) {
    if (!fallback_) fallback_.reset(libdeflate_alloc_compressor(kLevel));
    if (!fallback_) return false;
    const size_t bound = libdeflate_gzip_compress_bound(fallback_.get(), size);
    if (scratch_.size() < bound) scratch_.resize(bound);
    const size_t written =
        libdeflate_gzip_compress(fallback_.get(), input, size, &scratch_[0], scratch_.size());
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
