#ifndef LXFB_SERVER_HTTP_ANSWER_H
#define LXFB_SERVER_HTTP_ANSWER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lxfb_server {

// What a route answers, with what the request log and metrics want to know.
struct HttpAnswer {
    int status = 200;
    std::string content_type = "text/plain";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool close = false;  // end the connection after this answer

    // For the request log and the metrics of the upload port.
    std::optional<size_t> records;
    std::optional<uint32_t> stored;  // set once committed
    uint32_t duplicates = 0;
    size_t batch_bytes = 0;
    std::string guid;
};

inline HttpAnswer TextAnswer(int status, const std::string& text, bool close = false) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = text + "\n";
    answer.close = close;
    return answer;
}

}  // namespace lxfb_server

#endif
