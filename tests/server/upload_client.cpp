/*
 * Sends single HTTP requests with libcurl for the server tests and returns the outcome as plain
 * data. Each call makes its own handle, sets what is special to it and goes through one shared
 * transfer step that collects the body, the transport result and the status. Transport failures
 * are returned in the result, while a failure to set up libcurl throws. A small base64 decoder
 * stands beside the requests.
 */
#include "upload_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cctype>
#include <memory>
#include <stdexcept>

#include "CurlPtr.h"

namespace lxfb_test {
namespace {

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the full
// size would make it abort the transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Called once per header line. Header names are compared without regard to case, and "Retry-After:
// 30\r\n" leaves "30", since the space in front and the line end behind are trimmed. If the header
// comes twice, the later value replaces the earlier one.
size_t ReadHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    const std::string name = "retry-after:";
    std::string lower;
    for (char c : line.substr(0, name.size())) {
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (lower == name) {
        std::string value = line.substr(name.size());
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.erase(0, 1);
        *static_cast<std::string*>(user) = value;
    }
    return size * count;
}

lx::CurlEasy NewCurl() {
    // Once, before any thread's first handle.
    static const bool global_init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!global_init) throw std::runtime_error("curl_global_init failed");
    lx::CurlEasy curl(curl_easy_init());
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    return curl;
}

// Runs the transfer with the options every request here shares.
void Perform(CURL* c, std::string& body, int& curl_code, long& status) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // The star bypasses every proxy, including one set in the environment, so requests go straight
    // to the server under test.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_code = curl_easy_perform(c);
    // The status stays 0 when no response arrived, so a caller has to look at curl_code to learn
    // why.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
}

}  // namespace

PostResult Post(const std::string& url, const std::string& body, const PostOptions& options) {
    lx::CurlEasy curl = NewCurl();
    lx::CurlHeaders headers;
    const auto add_header = [&headers](const std::string& header) {
        lx::appendCurlHeader(headers, header.c_str());
    };
    add_header("Content-Type: application/x-protobuf");
    if (!options.content_encoding.empty()) {
        add_header("Content-Encoding: " + options.content_encoding);
    }
    // A header name without a value removes the header. Otherwise libcurl may send "Expect:
    // 100-continue" with a larger body and wait for an interim answer first.
    add_header("Expect:");
    PostResult result;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must live until the transfer ends. The size is
    // given separately because compressed data can contain zero bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_path.c_str());
    if (!options.client_cert_path.empty()) {
        curl_easy_setopt(c, CURLOPT_SSLCERT, options.client_cert_path.c_str());
        curl_easy_setopt(c, CURLOPT_SSLKEY, options.client_key_path.c_str());
    }
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, ReadHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &result.retry_after);
    Perform(c, result.body, result.curl_code, result.status);
    return result;
}

GetResult Get(const std::string& url) {
    lx::CurlEasy curl = NewCurl();
    GetResult result;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    Perform(c, result.body, result.curl_code, result.status);
    // The string belongs to the handle, so it is copied before the handle is released. It is null
    // when the answer had no Content-Type.
    const char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
        result.content_type = type;
    }
    return result;
}

std::string FromBase64(const std::string& text) {
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return "<bad base64>";
    size_t length = static_cast<size_t>(n);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is taken off for each
    // trailing "=". "QQ==" decodes to 3 bytes, less 2, which leaves "A".
    for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --length;
    out.resize(length);
    return out;
}

}  // namespace lxfb_test
