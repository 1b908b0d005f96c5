#include "ingest/gzip_inflater.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdint>

namespace lxfb_server {
namespace {

constexpr size_t kFirstGuessMin = 4096;
constexpr size_t kDeflateMaxRatio = 1032;

// The gzip trailer ends with the input size modulo 2^32: a first guess for
// the output buffer that saves inflating twice for honest bodies. Deflate
// cannot expand more than about 1032:1, which bounds a lying trailer.
size_t SizeHint(std::string_view in) {
    if (in.size() < 18) return kFirstGuessMin;
    const auto* end = reinterpret_cast<const uint8_t*>(in.data() + in.size());
    const size_t stated = static_cast<size_t>(end[-4]) | static_cast<size_t>(end[-3]) << 8 |
                          static_cast<size_t>(end[-2]) << 16 | static_cast<size_t>(end[-1]) << 24;
    return std::min(stated, in.size() * kDeflateMaxRatio);
}

}  // namespace

void GzipInflater::Freer::operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
}

GzipInflater::GzipInflater() : decompressor_(libdeflate_alloc_decompressor()) {}

GzipInflater::~GzipInflater() = default;

InflateStatus GzipInflater::Inflate(std::string_view in, size_t limit, BudgetCharge* charge,
                                    std::string& out) {
    if (!decompressor_) {
        out.clear();
        return InflateStatus::kMalformed;
    }
    // One byte over the limit tells "exactly at the limit" from "over it".
    const size_t ceiling = limit + 1;
    size_t capacity = std::min(std::max(SizeHint(in), kFirstGuessMin), ceiling);
    if (charge != nullptr && !charge->Grow(capacity)) {
        out.clear();
        return InflateStatus::kOverBudget;
    }
    // `out` is the caller's buffer from the last batch: growing it to a similar
    // size again zero-fills only the difference.
    out.resize(capacity);
    size_t consumed = 0;
    size_t produced = 0;
    do {  // one gzip member per turn
        size_t member_in = 0;
        size_t member_out = 0;
        const libdeflate_result rc = libdeflate_gzip_decompress_ex(
            decompressor_.get(), in.data() + consumed, in.size() - consumed, &out[produced],
            capacity - produced, &member_in, &member_out);
        if (rc == LIBDEFLATE_SUCCESS) {
            consumed += member_in;
            produced += member_out;
            continue;
        }
        if (rc != LIBDEFLATE_INSUFFICIENT_SPACE) {
            out.clear();
            return InflateStatus::kMalformed;
        }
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
    } while (consumed < in.size());
    if (produced > limit) {
        out.clear();
        return InflateStatus::kTooLarge;
    }
    out.resize(produced);
    return InflateStatus::kOk;
}

}  // namespace lxfb_server
