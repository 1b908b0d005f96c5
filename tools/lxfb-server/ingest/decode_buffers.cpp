#include "ingest/decode_buffers.h"

#include <utility>

namespace lxfb_server {
namespace {

constexpr size_t kKeptBatchBytes = 4u << 20;
// The decompressor's state and the message itself, about.
constexpr size_t kFixedBytes = 16u << 10;

}  // namespace

std::unique_ptr<DecodeBuffers> DecodeBufferPool::Take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!free_.empty()) {
            Kept kept = std::move(free_.back());
            free_.pop_back();
            kept_bytes_ -= kept.bytes;
            return std::move(kept.buffers);
        }
    }
    return std::make_unique<DecodeBuffers>();
}

void DecodeBufferPool::Give(std::unique_ptr<DecodeBuffers> buffers, size_t batch_bytes) {
    if (!buffers || batch_bytes > kKeptBatchBytes) return;
    buffers->decoder.Trim();
    // A parsed message holds about as much as its serialized form.
    const size_t bytes = kFixedBytes + buffers->decoder.buffer_bytes() + batch_bytes;
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() == max_sets_ || kept_bytes_ + bytes > max_bytes_) return;
    kept_bytes_ += bytes;
    free_.push_back({std::move(buffers), bytes});
}

}  // namespace lxfb_server
