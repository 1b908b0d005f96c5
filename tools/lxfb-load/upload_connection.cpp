/*
 * Posts gzipped batches over one reusable curl handle and reports status, latency and any
 * Retry-After. Lasting options are set once in the constructor, and Post sets only what differs
 * per request. The answer body stays in the object until the next Post, so it has to be read
 * before then.
 */
#include "upload_connection.h"

namespace lxfb_load {
namespace {

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    // Past the cap data is thrown away but still reported as taken, since a smaller count would
    // make curl abort the transfer.
    if (body->size() < 64 * 1024) body->append(data, size * count);
    return size * count;
}

}  // namespace

UploadConnection::UploadConnection(const LoadOptions& options)
    : options_(options), easy_(curl_easy_init()) {
    if (!easy_) return;
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_URL, options_.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for timeouts, which do not go well with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_path.c_str());
    curl_easy_setopt(easy, CURLOPT_SSLCERT, options_.cert_path.c_str());
    curl_easy_setopt(easy, CURLOPT_SSLKEY,
                     (options_.key_path.empty() ? options_.cert_path : options_.key_path).c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 10L);
    // A request that stalls for 60 s ends as an error with status 0, so it is retried.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
    // Curl keeps the addresses of this buffer and of `answer_body_`, so the object must stay in
    // place while the handle is in use.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer_body_);
}

UploadAnswer UploadConnection::Post(const std::string& guid, const std::string& gzip_body) {
    lx::CurlHeaders headers;
    const std::string guid_header = "X-Lxfb-Guid: " + guid;
    // The empty "Expect:" removes that header, so curl does not hold back a larger body waiting
    // for a 100 answer.
    for (const char* line : {"Content-Type: application/x-protobuf", "Content-Encoding: gzip",
                             "Expect:", guid_header.c_str()}) {
        lx::appendCurlHeader(headers, line);
    }
    CURL* easy = easy_.get();
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
    // Curl does not copy the body, so it must live until the transfer ends. The size is given
    // because gzip data may contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, gzip_body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(gzip_body.size()));
    answer_body_.clear();
    error_text_[0] = '\0';

    UploadAnswer answer;
    const auto started = std::chrono::steady_clock::now();
    const CURLcode code = curl_easy_perform(easy);
    answer.latency = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    // The header list is freed on return while the handle lives on, and must not be left pointing
    // to it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    if (code != CURLE_OK) {
        // Curl may leave the buffer empty; the general text for the code then serves instead.
        answer.error = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(code);
        return answer;
    }
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_off_t retry_after = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retry_after) == CURLE_OK) {
        answer.retry_after_seconds = static_cast<long>(retry_after);
    }
    return answer;
}

}  // namespace lxfb_load
