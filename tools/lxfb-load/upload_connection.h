#ifndef LXFB_LOAD_UPLOAD_CONNECTION_H
#define LXFB_LOAD_UPLOAD_CONNECTION_H

#include <chrono>
#include <string>

#include "CurlPtr.h"
#include "load_options.h"

namespace lxfb_load {

struct UploadAnswer {
    long status = 0;               // 0: no answer (network or TLS error)
    long retry_after_seconds = 0;  // from Retry-After, 0 when absent
    std::chrono::microseconds latency{0};
    std::string error;  // libcurl's text when status is 0
};

// One keep-alive HTTPS connection with mutual TLS, as the engine makes it:
// POST /lxfb/v1/batches, gzip body, the GUID in X-Lxfb-Guid.
class UploadConnection {
public:
    explicit UploadConnection(const LoadOptions& options);
    bool ok() const { return easy_ != nullptr; }

    UploadAnswer Post(const std::string& guid, const std::string& gzip_body);
    // The body of the last answer (at most 64 KiB).
    const std::string& answer_body() const { return answer_body_; }

private:
    const LoadOptions& options_;
    lx::CurlEasy easy_;
    std::string answer_body_;
    char error_text_[CURL_ERROR_SIZE] = {};
};

}  // namespace lxfb_load

#endif
