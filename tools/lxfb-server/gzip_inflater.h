#ifndef LXFB_SERVER_GZIP_INFLATER_H
#define LXFB_SERVER_GZIP_INFLATER_H

#include <zlib.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "inflight_budget.h"

namespace lxfb_server {

enum class InflateStatus { kOk, kMalformed, kTooLarge, kOverBudget };

// Undoes gzip (RFC 1952, one member or several in a row) with a bound that
// holds while the output grows, so a small body cannot make the server hold
// more than the limit. Keeps its zlib state between calls; one per thread.
class GzipInflater {
 public:
  GzipInflater();
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // Replaces `out` with the ungzipped `in`: kTooLarge past `limit` bytes,
  // kOverBudget when `charge` (if given) refuses the growth of `out`.
  InflateStatus Inflate(std::string_view in, size_t limit, BudgetCharge* charge, std::string& out);

 private:
  z_stream stream_{};
  bool ready_ = false;  // inflateInit2 succeeded
};

}  // namespace lxfb_server

#endif
