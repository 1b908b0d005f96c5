#ifndef LXFB_SERVER_REQUEST_LOG_H
#define LXFB_SERVER_REQUEST_LOG_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "serve_options.h"

namespace lxfb_server {

// What one answered request leaves in the request log.
struct RequestLogEntry {
  int64_t unix_ms = 0;          // when the answer was sent
  std::string peer;             // "address:port" of the client (behind a proxy: the real one)
  std::string method;
  std::string path;
  int status = 0;
  size_t bytes = 0;             // request body as received
  std::optional<size_t> records;  // records in the batch, once decoded
  std::optional<uint32_t> stored;  // with duplicates, once committed
  uint32_t duplicates = 0;
  std::string guid;             // the batch's, else the X-Lxfb-Guid header's
  double latency_ms = 0;        // first byte of the request to the answer
  std::string client_subject;   // "" without a client certificate
};

// One line without its newline: "key=value" text after the time, the peer,
// the method, the path and the status, or a JSON object.
std::string FormatRequestLine(const RequestLogEntry& entry, LogFormat format);

// Writes whole lines to standard error, one write(2) each, so lines from
// several threads never interleave.
class RequestLog {
 public:
  RequestLog(LogFormat format, bool quiet) : format_(format), quiet_(quiet) {}
  void Write(const RequestLogEntry& entry) const;

 private:
  const LogFormat format_;
  const bool quiet_;
};

}  // namespace lxfb_server

#endif
