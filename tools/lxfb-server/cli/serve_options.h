#ifndef LXFB_SERVER_SERVE_OPTIONS_H
#define LXFB_SERVER_SERVE_OPTIONS_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "http/listen_address.h"
#include "http/trusted_networks.h"

namespace lxfb_server {

enum class LogFormat { kText, kJson };

struct ServeOptions {
    ListenAddress listen{"127.0.0.1", 8443};
    // Plain HTTP for /healthz, /metrics and the status page; off when unset.
    std::optional<ListenAddress> metrics_listen;
    // Off: the metrics listener serves /healthz and /metrics only, not the
    // page that shows GUIDs, certificate subjects and peer addresses.
    bool status_page = true;
    std::string db_path;     // SQLite file or postgresql:// URL
    int db_connections = 4;  // PostgreSQL only
    int retention_days = 0;  // 0: keep every record
    std::string cert_path;
    std::string key_path;
    std::string client_ca_path;          // empty only with allow_anonymous_clients
    std::vector<std::string> crl_paths;  // PEM CRLs of the client CAs, read again on SIGHUP
    // Serve clients without a certificate: only on request, never because
    // --client-ca was forgotten.
    bool allow_anonymous_clients = false;

    // Bytes on the wire (Content-Length), after gzip is undone, and of one
    // record inside the batch. A refused batch is answered 413, which the
    // engine drops for good, so the limits leave room for the largest batch it
    // makes: one record at its 16 MiB limit travelling with a pool's worth of
    // smaller ones.
    size_t max_request_bytes = 17u << 20;
    size_t max_batch_bytes = 17u << 20;
    size_t max_record_bytes = (16u << 20) + 4096;
    // Memory all requests in flight may hold together (bodies, ungzipped
    // batches, parsed records); over it, requests are answered 503. A request
    // alone is always admitted.
    size_t max_inflight_bytes = 256u << 20;

    // Time a connection may take for each step. The handshake covers a PROXY
    // header too; the head runs from a request's first byte; the body and the
    // answer each get request_timeout; idle is the wait between requests.
    std::chrono::milliseconds handshake_timeout{5000};
    std::chrono::milliseconds header_timeout{5000};
    std::chrono::milliseconds request_timeout{60000};
    std::chrono::milliseconds idle_timeout{10000};
    size_t max_connections = 4096;
    size_t max_connections_per_peer = 64;
    // Connections from these addresses start with a PROXY protocol header
    // (v1 or v2) naming the real client.
    TrustedNetworks proxy_protocol_from;

    int io_threads = 2;  // run the connections
    int workers = 8;     // decode and store batches, answer /healthz, /metrics, /

    // Test switches: answer fail_status for fail_for after start (forever when
    // fail_for is zero), with a Retry-After header when retry_after_s is set.
    int fail_status = 0;
    std::chrono::milliseconds fail_for{0};
    long long retry_after_s = -1;

    bool quiet = false;  // no per-request log lines on stderr
    LogFormat log_format = LogFormat::kText;
    bool help = false;
};

// Fills `options` from argv[first..argc); returns an error text or "".
std::string ParseServeOptions(int argc, char** argv, int first, ServeOptions& options);

}  // namespace lxfb_server

#endif
