#ifndef LXFB_SERVER_DECODE_BUFFERS_H
#define LXFB_SERVER_DECODE_BUFFERS_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "ingest/batch_body_decoder.h"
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
// through with its batch. As many sets are in use as batches are between
// their body and their answer, so the pool keeps up to that many, within
// a bound on the memory they hold.
class DecodeBufferPool {
public:
    DecodeBufferPool(size_t max_sets, size_t max_bytes)
        : max_sets_(max_sets), max_bytes_(max_bytes) {}

    std::unique_ptr<DecodeBuffers> Take();
    // Keeps `buffers`, which last held a batch of `batch_bytes`, for a later
    // Take unless that would pass the pool's bounds.
    void Give(std::unique_ptr<DecodeBuffers> buffers, size_t batch_bytes);

private:
    struct Kept {
        std::unique_ptr<DecodeBuffers> buffers;
        size_t bytes;
    };
    const size_t max_sets_;
    const size_t max_bytes_;
    std::mutex mutex_;  // guards free_ and kept_bytes_
    std::vector<Kept> free_;
    size_t kept_bytes_ = 0;
};

}  // namespace lxfb_server

#endif
