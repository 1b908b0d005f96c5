#include "serve_command.h"

#include <signal.h>

#include <cstdio>

#include "batch_http_server.h"
#include "exit_codes.h"
#include "record_store.h"
#include "serve_options.h"
#include "signal_watcher.h"
#include "upload_service.h"
#include "usage.h"

namespace lxfb_server {
namespace {

std::string PrintableAddress(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "lxfb-server: %s\n", what.c_str());
  return kExitFailure;
}

}  // namespace

int RunServe(int argc, char** argv, int first) {
  ServeOptions options;
  const std::string error = ParseServeOptions(argc, argv, first, options);
  if (!error.empty()) return UsageError(kServeHelp, error.c_str());
  if (options.help) {
    std::fputs(kServeHelp, stdout);
    return kExitOk;
  }
  // Before any thread exists, so that only the watcher ever sees the signals.
  lx_tools::SignalWatcher::BlockTerminationSignals();
  signal(SIGPIPE, SIG_IGN);

  std::string store_error;
  StoreOptions store_options;
  store_options.database_connections = options.db_connections;
  std::unique_ptr<RecordStore> store =
      OpenRecordStore(options.db_path, store_options, store_error);
  if (!store) {
    return Fail("cannot open database " + PrintableDbName(options.db_path) + ": " + store_error);
  }
  UploadService uploads(*store);
  BatchHttpServer server(options, uploads);
  const std::string bind_error = server.Bind();
  if (!bind_error.empty()) return Fail(bind_error);

  std::printf("lxfb-server listening on %s\n",
              PrintableAddress(options.listen.host, server.port()).c_str());
  std::fflush(stdout);
  bool served = false;
  {
    lx_tools::SignalWatcher watcher([&server] { server.Stop(); });
    served = server.Run();
  }
  if (!served) return Fail("the server stopped with an error");
  return kExitOk;
}

}  // namespace lxfb_server
