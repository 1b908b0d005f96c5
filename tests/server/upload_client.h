#ifndef LXFB_TEST_UPLOAD_CLIENT_H
#define LXFB_TEST_UPLOAD_CLIENT_H

#include <string>

#include "Gzip.h"

namespace lxfb_test {

struct PostOptions {
    std::string ca_path;           // trust anchor for the server
    std::string client_cert_path;  // "" for no client certificate
    std::string client_key_path;
    std::string content_encoding = "gzip";  // "" sends no Content-Encoding
};

struct PostResult {
    int curl_code = -1;  // CURLE_OK is 0; anything else is a transport failure
    long status = 0;
    std::string body;
    std::string retry_after;  // the Retry-After header, "" when absent
};

// One HTTPS POST of `body` (sent as it is) with libcurl.
PostResult Post(const std::string& url, const std::string& body, const PostOptions& options);

// One plain HTTP GET with libcurl.
struct GetResult {
    int curl_code = -1;
    long status = 0;
    std::string body;
    std::string content_type;
};
GetResult Get(const std::string& url);

using lxtest::Gzip;
std::string FromBase64(const std::string& text);

}  // namespace lxfb_test

#endif
