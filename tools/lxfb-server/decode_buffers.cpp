/*
 * Recycles decoding buffers as a stack under a mutex, the set given back last being taken first.
 */
#include "decode_buffers.h"

#include <utility>

namespace lxfb_server {
namespace {

constexpr size_t kKeptBatchBytes = 1u << 20;

}  // namespace

std::unique_ptr<DecodeBuffers> DecodeBufferPool::Take() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<DecodeBuffers> buffers = std::move(free_.back());
      free_.pop_back();
      return buffers;
    }
  }
  // Allocated after the lock is gone, so other threads need not wait for it.
  return std::make_unique<DecodeBuffers>();
}

void DecodeBufferPool::Give(std::unique_ptr<DecodeBuffers> buffers, size_t batch_bytes) {
  if (!buffers || batch_bytes > kKeptBatchBytes) return;
  buffers->decoder.Trim();
  std::lock_guard<std::mutex> lock(mutex_);
  // With the pool full, the set is freed instead.
  if (free_.size() < kept_) free_.push_back(std::move(buffers));
}

}  // namespace lxfb_server
