#include "batch_http_server.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>

#include "duration_text.h"
#include "peer_subject.h"
#include "tls_setup.h"

namespace lxfb_server {
namespace {

constexpr const char* kBatchPath = "/lxfb/v1/batches";

enum class BodyOutcome { kRead, kTooLarge, kUnreadable };

// Reads the body, which httplib has already ungzipped, refusing to hold more
// than `limit` bytes of it.
BodyOutcome ReadBody(const httplib::ContentReader& reader, size_t limit,
                     std::string& body) {
  bool too_large = false;
  const bool read = reader([&](const char* data, size_t length) {
    if (length > limit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, length);
    return true;
  });
  if (read) return BodyOutcome::kRead;
  return too_large ? BodyOutcome::kTooLarge : BodyOutcome::kUnreadable;
}

void SetText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", "text/plain");
}

// The checks that need only the headers; returns the status to answer or 0.
// httplib applies neither its payload limit nor an encoding check to a
// request read through a ContentReader, so both are made here.
int RefuseBeforeReading(const httplib::Request& request, size_t max_request_bytes) {
  // Only a declared length can be checked before reading.
  if (request.has_header("Transfer-Encoding")) return 411;
  const std::string encoding = request.get_header_value("Content-Encoding");
  if (!encoding.empty() && encoding != "gzip" && encoding != "identity") return 415;
  const std::string length = request.get_header_value("Content-Length");
  if (length.empty()) return 411;
  const auto bytes = ParseUnsigned(length, 0, std::numeric_limits<unsigned long long>::max());
  if (!bytes) return 400;
  return *bytes > max_request_bytes ? 413 : 0;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

BatchHttpServer::BatchHttpServer(const ServeOptions& options, UploadService& uploads)
    : options_(options),
      uploads_(uploads),
      failures_(options.fail_status, options.fail_for, FailureWindow::Clock::now()) {}

std::string BatchHttpServer::Bind() {
  const TlsFiles files{options_.cert_path, options_.key_path, options_.client_ca_path};
  server_ = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
    tls_error_ = ConfigureTls(ctx, files);
    return tls_error_.empty();
  });
  if (!server_->is_valid()) {
    return tls_error_.empty() ? "cannot set up TLS" : tls_error_;
  }
  Route();
  const std::string& host = options_.listen.host;
  if (options_.listen.port == 0) {
    port_ = server_->bind_to_any_port(host);
    if (port_ <= 0) return "cannot listen on " + host + ":0";
  } else {
    if (!server_->bind_to_port(host, options_.listen.port)) {
      return "cannot listen on " + host + ":" + std::to_string(options_.listen.port);
    }
    port_ = options_.listen.port;
  }
  return {};
}

void BatchHttpServer::Route() {
  server_->set_keep_alive_max_count(1000);
  // An answer leaves as more than one segment; with Nagle on, the last one
  // waits for the client's delayed ACK (about 40 ms per request).
  server_->set_tcp_nodelay(true);
  server_->Post(kBatchPath, [this](const httplib::Request& request,
                                   httplib::Response& response,
                                   const httplib::ContentReader& reader) {
    HandleBatchPost(request, response, reader);
  });
}

void BatchHttpServer::HandleBatchPost(const httplib::Request& request,
                                      httplib::Response& response,
                                      const httplib::ContentReader& reader) {
  const int refused = RefuseBeforeReading(request, options_.max_request_bytes);
  if (refused != 0) {
    SetText(response, refused, "request refused");
    // The body stays unread on the wire.
    response.set_header("Connection", "close");
    LogRequest(request, response, 0, nullptr);
    return;
  }
  std::string body;
  const BodyOutcome read = ReadBody(reader, options_.max_batch_bytes, body);
  const int injected = failures_.StatusAt(FailureWindow::Clock::now());
  if (injected != 0) {
    SetText(response, injected, "failing on purpose");
    if (options_.retry_after_s >= 0) {
      response.set_header("Retry-After", std::to_string(options_.retry_after_s));
    }
    LogRequest(request, response, body.size(), nullptr);
    return;
  }
  if (read != BodyOutcome::kRead) {
    const int status = read == BodyOutcome::kTooLarge ? 413 : 400;
    SetText(response, status, status == 400 ? "body cannot be decoded" : "body refused");
    // The rest of the body may still be on the wire.
    response.set_header("Connection", "close");
    LogRequest(request, response, body.size(), nullptr);
    return;
  }
  const UploadReply reply = uploads_.HandleBatch(body, PeerSubject(request.ssl));
  response.status = reply.status;
  response.set_content(reply.body, reply.content_type.c_str());
  LogRequest(request, response, body.size(), &reply);
}

void BatchHttpServer::LogRequest(const httplib::Request& request,
                                 const httplib::Response& response, size_t body_bytes,
                                 const UploadReply* reply) const {
  if (options_.quiet) return;
  const std::string subject = PeerSubject(request.ssl);
  std::fprintf(stderr, "%s %s %s %d bytes=%zu", UtcNow().c_str(), request.method.c_str(),
               request.path.c_str(), response.status, body_bytes);
  if (reply != nullptr && reply->status == 200) {
    std::fprintf(stderr, " stored=%u duplicates=%u", reply->stored, reply->duplicates);
  }
  if (!subject.empty()) std::fprintf(stderr, " client=\"%s\"", subject.c_str());
  std::fputc('\n', stderr);
}

bool BatchHttpServer::Run() {
  const bool served = server_->listen_after_bind();
  std::lock_guard<std::mutex> lock(run_mutex_);
  run_finished_ = true;
  run_finished_cv_.notify_all();
  return served;
}

void BatchHttpServer::Stop() {
  // stop() does nothing until the accept loop runs, so repeat it until Run()
  // has returned.
  std::unique_lock<std::mutex> lock(run_mutex_);
  while (!run_finished_) {
    server_->stop();
    run_finished_cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
}

}  // namespace lxfb_server
