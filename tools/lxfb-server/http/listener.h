#ifndef LXFB_SERVER_LISTENER_H
#define LXFB_SERVER_LISTENER_H

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>
#include <string>

#include "http/listen_address.h"

namespace lxfb_server {

// Accepts connections on one address and hands each, on its own strand, to
// `on_accept`.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    using OnAccept = std::function<void(boost::asio::ip::tcp::socket)>;

    Listener(boost::asio::io_context& io, OnAccept on_accept);

    // Binds and listens; returns "" or the reason it failed.
    std::string Bind(const ListenAddress& address);
    int port() const { return port_; }

    void Start();
    // Callable from any thread; accepting stops soon after.
    void Close();

private:
    void Accept();
    void OnAccepted(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& io_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer pause_;  // after running out of descriptors
    OnAccept on_accept_;
    int port_ = 0;
};

}  // namespace lxfb_server

#endif
