/*
 * Runs an accept loop: each finished accept passes its socket to the callback and starts the next
 * one, with a pause in between when accepting fails. Accept and timer handlers, and the work
 * posted by Start and Close, share one strand, so they never overlap. Bind works directly on the
 * acceptor and has to succeed before Start, because the loop ends at once on an acceptor that
 * isn't open. The object must be owned by a shared_ptr, since pending handlers keep it alive.
 */
#include "http/listener.h"

#include <boost/asio/post.hpp>

#include <chrono>

namespace lxfb_server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A full descriptor table would make accept fail at once, again and again.
constexpr std::chrono::milliseconds kPauseAfterFailure{100};

}  // namespace

Listener::Listener(net::io_context& io, OnAccept on_accept)
    : io_(io),
      strand_(net::make_strand(io)),
      acceptor_(strand_),
      pause_(strand_),
      on_accept_(std::move(on_accept)) {}

std::string Listener::Bind(const ListenAddress& address) {
    const std::string where = address.host + ":" + std::to_string(address.port);
    boost::system::error_code ec;
    tcp::resolver resolver(io_);
    const auto results =
        resolver.resolve(address.host, std::to_string(address.port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) return "cannot resolve " + address.host + ": " + ec.message();
    // Only the first resolved endpoint is tried, even when a name has several.
    const tcp::endpoint endpoint = results.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return "cannot listen on " + where + ": " + ec.message();
    // Read back from the socket because a requested port 0 has been replaced by the system's
    // choice.
    port_ = acceptor_.local_endpoint().port();
    return {};
}

void Listener::Start() {
    net::post(strand_, [self = shared_from_this()] { self->Accept(); });
}

void Listener::Close() {
    net::post(strand_, [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->acceptor_.close(ignored);
        self->pause_.cancel();
    });
}

void Listener::Accept() {
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](
                                                      boost::system::error_code ec, tcp::socket s) {
        self->OnAccepted(ec, std::move(s));
    });
}

void Listener::OnAccepted(boost::system::error_code ec, tcp::socket socket) {
    // An accept that completed just before Close carries no error, so the open check is what drops
    // its socket.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        pause_.expires_after(kPauseAfterFailure);
        // The error code can be ignored: when Close cancels the wait, Accept finds the acceptor
        // closed and returns.
        pause_.async_wait(
            [self = shared_from_this()](boost::system::error_code) { self->Accept(); });
        return;
    }
    on_accept_(std::move(socket));
    Accept();
}

}  // namespace lxfb_server
