/*
 * Runs the upload port and, if configured, the metrics port on one event loop, and orders their
 * start and stop. Bind must succeed before Run, which lends its calling thread to the loop. Stop
 * closes the listeners, gives requests in flight time to finish and then ends the loop, after
 * which Run waits for the I/O threads, the workers and the store, in that order.
 */
#include "http/event_server.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "http/ops_session.h"
#include "http/tls_setup.h"
#include "http/upload_session.h"

namespace lxfb_server {
namespace {

// How long a stop waits for requests in flight to be answered.
constexpr std::chrono::seconds kDrainTimeout{10};

int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

EventServer::EventServer(const ServeOptions& options, UploadService& uploads)
    : options_(options),
      tls_(boost::asio::ssl::context::tls_server),
      workers_(options.workers, "lxfb-worker"),
      context_(options, uploads, tls_, workers_),
      ops_routes_(context_, NowUnixMs()),
      io_(options.io_threads),
      reload_signal_(io_) {
    upload_listener_ = std::make_shared<Listener>(io_, [this](boost::asio::ip::tcp::socket socket) {
        AcceptUploadConnection(std::move(socket), context_);
    });
    // Without a metrics address ops_listener_ stays null, which the other methods test for.
    if (options.metrics_listen) {
        ops_listener_ =
            std::make_shared<Listener>(io_, [this](boost::asio::ip::tcp::socket socket) {
                AcceptOpsConnection(std::move(socket), context_, ops_routes_);
            });
    }
}

EventServer::~EventServer() {
    // Jobs still queued must not outlive the loop they answer into.
    workers_.Stop();
    context_.WaitForStores();
}

std::string EventServer::Bind() {
    const TlsFiles files{options_.cert_path, options_.key_path, options_.client_ca_path};
    const std::string tls_error = ConfigureTls(*tls_.native_handle(), files);
    if (!tls_error.empty()) return tls_error;
    const std::string crl_error = context_.client_trust.Load();
    if (!crl_error.empty()) return crl_error;
    boost::system::error_code ignored;
    // Registered after Load(), because a reload reuses the CAs read there. It is done even without
    // CRLs, since an unhandled SIGHUP would end the process.
    reload_signal_.add(SIGHUP, ignored);
    AwaitReloadSignal();
    std::string error = upload_listener_->Bind(options_.listen);
    if (error.empty() && ops_listener_) error = ops_listener_->Bind(*options_.metrics_listen);
    return error;
}

void EventServer::AwaitReloadSignal() {
    reload_signal_.async_wait([this](boost::system::error_code ec, int) {
        if (ec) return;  // cancelled: stopping
        ClientTrust& trust = context_.client_trust;
        if (trust.enabled()) {
            const std::string error = trust.Reload();
            if (error.empty()) {
                std::fprintf(stderr, "lxfb-server: SIGHUP: %zu CRLs in use\n", trust.crl_count());
            } else {
                std::fprintf(stderr, "lxfb-server: SIGHUP: the CRLs in use stay: %s\n",
                             error.c_str());
            }
        }
        // One async_wait reports one signal, so it is armed again, also after a failed reload.
        AwaitReloadSignal();
    });
}

bool EventServer::Run() {
    upload_listener_->Start();
    if (ops_listener_) ops_listener_->Start();
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread runs the loop too: io_threads = 4 starts
    // three more.
    for (int i = 1; i < options_.io_threads; ++i) {
        threads.emplace_back([this] {
            NameThisThread("lxfb-io");
            io_.run();
        });
    }
    // Returns at once if the loop was stopped before.
    io_.run();
    for (std::thread& thread : threads) thread.join();
    // Whatever a worker or the store still does answers into a stopped loop:
    // let it finish, so that nothing is cut off mid-transaction and no
    // completion outlives the loop.
    workers_.Join();
    context_.WaitForStores();
    return true;
}

void EventServer::Stop() {
    // Only the first caller goes on; later ones return without waiting for the drain.
    if (stopping_.exchange(true)) return;
    context_.draining = true;
    upload_listener_->Close();
    if (ops_listener_) ops_listener_->Close();
    // The loop must still be running here, since it is what sends the answers; requests not done
    // by the deadline are given up.
    context_.WaitForRequests(std::chrono::steady_clock::now() + kDrainTimeout);
    io_.stop();
}

}  // namespace lxfb_server
