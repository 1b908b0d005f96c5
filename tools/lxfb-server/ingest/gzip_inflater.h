#ifndef LXFB_SERVER_GZIP_INFLATER_H
#define LXFB_SERVER_GZIP_INFLATER_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http/inflight_budget.h"

struct libdeflate_decompressor;

namespace lxfb_server {

enum class InflateStatus { kOk, kMalformed, kTooLarge, kOverBudget };

// Undoes gzip (RFC 1952, one member or several in a row) with a bound that
// holds while the output grows, so a small body cannot make the server hold
// more than the limit. The whole body is at hand, so it is inflated in one
// pass into a buffer sized from the gzip trailer (libdeflate's whole-buffer
// inflate, about twice zlib's speed); a buffer that turns out too small is
// doubled, within the limit, and that member inflated again. Keeps its
// decompressor between calls; one per thread at a time.
class GzipInflater {
public:
    GzipInflater();
    ~GzipInflater();
    GzipInflater(const GzipInflater&) = delete;
    GzipInflater& operator=(const GzipInflater&) = delete;

    // Replaces `out` with the ungzipped `in`: kTooLarge past `limit` bytes,
    // kOverBudget when `charge` (if given) refuses the growth of `out`.
    InflateStatus Inflate(std::string_view in, size_t limit, BudgetCharge* charge,
                          std::string& out);

private:
    struct Freer {
        void operator()(libdeflate_decompressor* decompressor) const;
    };
    std::unique_ptr<libdeflate_decompressor, Freer> decompressor_;
};

}  // namespace lxfb_server

#endif
