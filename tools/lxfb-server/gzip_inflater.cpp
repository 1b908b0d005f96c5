#include "gzip_inflater.h"

#include <algorithm>
#include <cstdint>

namespace lxfb_server {
namespace {

constexpr int kGzipOnly = 15 + 16;  // largest window, gzip wrapper only
constexpr size_t kFirstGuessMin = 4096;
constexpr size_t kDeflateMaxRatio = 1032;

// The gzip trailer ends with the input size modulo 2^32: a first guess for
// the output buffer that saves regrowing it for honest bodies. Deflate
// cannot expand more than about 1032:1, which bounds a lying trailer.
size_t SizeHint(std::string_view in) {
  if (in.size() < 18) return kFirstGuessMin;
  const auto* end = reinterpret_cast<const uint8_t*>(in.data() + in.size());
  const size_t stated = static_cast<size_t>(end[-4]) | static_cast<size_t>(end[-3]) << 8 |
                        static_cast<size_t>(end[-2]) << 16 | static_cast<size_t>(end[-1]) << 24;
  return std::min(stated, in.size() * kDeflateMaxRatio);
}

}  // namespace

GzipInflater::GzipInflater() { ready_ = inflateInit2(&stream_, kGzipOnly) == Z_OK; }

GzipInflater::~GzipInflater() {
  if (ready_) inflateEnd(&stream_);
}

InflateStatus GzipInflater::Inflate(std::string_view in, size_t limit, BudgetCharge* charge,
                                    std::string& out) {
  if (!ready_ || inflateReset(&stream_) != Z_OK) {
    out.clear();
    return InflateStatus::kMalformed;
  }
  // One byte over the limit tells "exactly at the limit" from "over it".
  const size_t ceiling = limit + 1;
  // One byte past the hint lets inflate see the end of the stream in the
  // same call, without growing the buffer for nothing.
  size_t capacity = std::min(std::max(SizeHint(in) + 1, kFirstGuessMin), ceiling);
  if (charge != nullptr && !charge->Grow(capacity)) {
    out.clear();
    return InflateStatus::kOverBudget;
  }
  // `out` is the caller's buffer from the last batch: growing it to a similar
  // size again zero-fills only the difference.
  out.resize(capacity);
  stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  stream_.avail_in = static_cast<uInt>(in.size());
  size_t produced = 0;
  for (;;) {
    if (produced == capacity) {
      if (capacity == ceiling) {
        out.clear();
        return InflateStatus::kTooLarge;
      }
      const size_t grown = std::min(capacity * 2, ceiling);
      if (charge != nullptr && !charge->Grow(grown - capacity)) {
        out.clear();
        return InflateStatus::kOverBudget;
      }
      capacity = grown;
      out.resize(capacity);
    }
    stream_.next_out = reinterpret_cast<Bytef*>(&out[produced]);
    stream_.avail_out = static_cast<uInt>(capacity - produced);
    // Z_FINISH: the whole input is here, so zlib may skip keeping its window.
    const int rc = inflate(&stream_, Z_FINISH);
    produced = capacity - stream_.avail_out;
    if (rc == Z_STREAM_END) {
      if (stream_.avail_in == 0) break;
      // Another gzip member follows.
      if (inflateReset(&stream_) != Z_OK) return InflateStatus::kMalformed;
      continue;
    }
    // Z_BUF_ERROR with input left means only that the output was full.
    if (rc == Z_OK || (rc == Z_BUF_ERROR && stream_.avail_out == 0)) continue;
    out.clear();
    return InflateStatus::kMalformed;
  }
  if (produced > limit) {
    out.clear();
    return InflateStatus::kTooLarge;
  }
  out.resize(produced);
  return InflateStatus::kOk;
}

}  // namespace lxfb_server
