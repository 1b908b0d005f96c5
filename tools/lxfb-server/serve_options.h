#ifndef LXFB_SERVER_SERVE_OPTIONS_H
#define LXFB_SERVER_SERVE_OPTIONS_H

#include <chrono>
#include <cstddef>
#include <string>

#include "listen_address.h"

namespace lxfb_server {

struct ServeOptions {
  ListenAddress listen{"127.0.0.1", 8443};
  std::string db_path;  // SQLite file or postgresql:// URL
  int db_connections = 4;  // PostgreSQL only
  std::string cert_path;
  std::string key_path;
  std::string client_ca_path;  // empty: client certificates are not asked for

  // Bytes on the wire (Content-Length) and after gzip is undone. A refused
  // batch is answered 413, which the engine drops for good, so the defaults
  // are well above the largest batch it makes (64 MiB pool plus one record).
  size_t max_request_bytes = 256u << 20;
  size_t max_batch_bytes = 256u << 20;

  // Test switches: answer fail_status for fail_for after start (forever when
  // fail_for is zero), with a Retry-After header when retry_after_s is set.
  int fail_status = 0;
  std::chrono::milliseconds fail_for{0};
  long long retry_after_s = -1;

  bool quiet = false;  // no per-request log lines on stderr
  bool help = false;
};

// Fills `options` from argv[first..argc); returns an error text or "".
std::string ParseServeOptions(int argc, char** argv, int first,
                              ServeOptions& options);

}  // namespace lxfb_server

#endif
