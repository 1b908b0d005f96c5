#ifndef LXFB_SERVER_BATCH_HTTP_SERVER_H
#define LXFB_SERVER_BATCH_HTTP_SERVER_H

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "failure_window.h"
#include "serve_options.h"
#include "upload_service.h"

namespace lxfb_server {

// The HTTPS side: routes POST /lxfb/v1/batches to the upload service, with the
// size limits, the test failure window and a request log on stderr.
class BatchHttpServer {
 public:
  BatchHttpServer(const ServeOptions& options, UploadService& uploads);

  // Loads the certificates and binds; returns "" or the reason it failed.
  std::string Bind();
  int port() const { return port_; }

  // Serves until Stop(); returns false when the server could not run.
  bool Run();
  // Callable from any thread, also before Run() has got going.
  void Stop();

 private:
  void Route();
  void HandleBatchPost(const httplib::Request& request, httplib::Response& response,
                       const httplib::ContentReader& reader);
  void LogRequest(const httplib::Request& request, const httplib::Response& response,
                  size_t body_bytes, const UploadReply* reply) const;

  const ServeOptions& options_;
  UploadService& uploads_;
  FailureWindow failures_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::string tls_error_;
  int port_ = 0;

  std::mutex run_mutex_;  // guards run_finished_
  std::condition_variable run_finished_cv_;
  bool run_finished_ = false;
};

}  // namespace lxfb_server

#endif
