#include "cli/serve_command.h"

#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "http/event_server.h"
#include "cli/exit_codes.h"
#include "store/record_store.h"
#include "cli/serve_options.h"
#include "signal_watcher.h"
#include "ingest/upload_service.h"
#include "cli/usage.h"

namespace lxfb_server {
namespace {

std::string PrintableAddress(const std::string& host, int port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Every connection is a descriptor: take what the hard limit allows, and
// keep the connection limit below it.
void FitConnectionsToDescriptors(ServeOptions& options) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    // Room for the database, the listeners, the metrics port and the logs.
    constexpr rlim_t kReserved = 64 + ServerContext::kOpsConnections;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur <= kReserved) return;
    const size_t usable = static_cast<size_t>(limit.rlim_cur - kReserved);
    if (options.max_connections > usable) {
        std::fprintf(stderr, "lxfb-server: --max-connections lowered to %zu (open file limit)\n",
                     usable);
        options.max_connections = usable;
        if (options.max_connections_per_peer > usable) options.max_connections_per_peer = usable;
    }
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
    store_options.retention_days = options.retention_days;
    // Losing and regaining the database is logged whatever --quiet says (that
    // silences the request lines only), in the request log's format.
    const LogFormat format = options.log_format;
    store_options.log_event = [format](const std::string& message) {
        if (format == LogFormat::kJson) {
            const nlohmann::json line = {{"event", "database"}, {"message", message}};
            std::fprintf(
                stderr, "%s\n",
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        } else {
            std::fprintf(stderr, "lxfb-server: %s\n", message.c_str());
        }
    };
    std::unique_ptr<RecordStore> store =
        OpenRecordStore(options.db_path, store_options, store_error);
    if (!store) {
        return Fail("cannot open database " + PrintableDbName(options.db_path) + ": " +
                    store_error);
    }
    UploadService uploads(*store);
    FitConnectionsToDescriptors(options);
    EventServer server(options, uploads);
    const std::string bind_error = server.Bind();
    if (!bind_error.empty()) return Fail(bind_error);

    if (options.allow_anonymous_clients) {
        std::fprintf(stderr,
                     "lxfb-server: warning: --allow-anonymous-clients: clients are not asked for "
                     "a certificate; anyone who reaches %s can store records\n",
                     PrintableAddress(options.listen.host, server.port()).c_str());
    }
    std::printf("lxfb-server listening on %s\n",
                PrintableAddress(options.listen.host, server.port()).c_str());
    if (options.metrics_listen) {
        std::printf("lxfb-server metrics on %s\n",
                    PrintableAddress(options.metrics_listen->host, server.metrics_port()).c_str());
    }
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
