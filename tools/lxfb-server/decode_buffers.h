#ifndef LXFB_SERVER_DECODE_BUFFERS_H
#define LXFB_SERVER_DECODE_BUFFERS_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "batch_body_decoder.h"
#include "lxfb_upload.pb.h"

namespace lxfb_server {

// What decoding one request needs and makes: the ungzip state and buffer,
// and the parsed message. Parsing into a message used before keeps the
// records and strings it allocated then, so a steady stream of batches
// allocates almost nothing (a fresh message per batch of 30 costs about
// 60 us).
struct DecodeBuffers {
  BatchDecoder decoder;
  lxfb::upload::Batch batch;
};

// DecodeBuffers handed from one request to the next, across threads: a
// request takes a set for its decoding and gives it back once the store is
// through with its batch.
class DecodeBufferPool {
 public:
  explicit DecodeBufferPool(size_t kept) : kept_(kept) {}

  std::unique_ptr<DecodeBuffers> Take();
  // Keeps `buffers` for a later Take, unless `kept` sets are kept already or
  // a batch of `batch_bytes` made them larger than is worth keeping.
  void Give(std::unique_ptr<DecodeBuffers> buffers, size_t batch_bytes);

 private:
  const size_t kept_;
  std::mutex mutex_;  // guards free_
  std::vector<std::unique_ptr<DecodeBuffers>> free_;
};

}  // namespace lxfb_server

#endif
