#ifndef LXFB_SERVER_HTTP_CONNECTION_H
#define LXFB_SERVER_HTTP_CONNECTION_H

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "http/http_answer.h"
#include "ops/server_metrics.h"

namespace lxfb_server {

namespace beast = boost::beast;
namespace http = beast::http;

using HttpRequest = http::request<http::string_body>;
using RequestParser = http::request_parser<http::string_body>;

struct ConnectionTimeouts {
    std::chrono::milliseconds head;     // first byte of a request to the end of its head
    std::chrono::milliseconds request;  // the body, and the answer
    std::chrono::milliseconds idle;     // between requests
};

// The HTTP/1.1 request loop shared by the upload port (TLS) and the metrics
// port (plain). No step waits without a deadline, and nothing blocks: a slow
// peer holds its connection's memory, never a thread.
//
// Derived provides:
//   Stream& stream();                    // the byte stream requests arrive on
//   beast::tcp_stream& lowest();         // for deadlines and closing
//   std::shared_ptr<Derived> shared_from_this();
//   void OnRequestHead();                // decide: ReadBody() or Answer()
//   void OnRequestBody();                // the body is in parser_
//   void OnAnswered(const HttpAnswer&, double latency_seconds);
//   void OnAnswerSent();                 // written, or the write failed
//   void OnTimeout(TimedOut phase);
//   void Shutdown();                     // close gracefully, then drop
//   bool draining() const;               // close after the current answer
// Every method runs on the connection's strand.
template <class Derived>
class HttpConnection {
public:
    HttpConnection(const ConnectionTimeouts& timeouts, uint64_t body_limit)
        : timeouts_(timeouts), body_limit_(body_limit) {}

protected:
    using Clock = std::chrono::steady_clock;

    // Waits, up to the idle timeout, for the next request to begin.
    void AwaitRequest() {
        if (buffer_.size() > 0) {  // it began already (pipelined)
            ReadHead();
            return;
        }
        self().lowest().expires_after(timeouts_.idle);
        self().stream().async_read_some(
            buffer_.prepare(kFirstRead),
            [this, keep = self().shared_from_this()](beast::error_code ec, size_t n) {
                OnFirstBytes(ec, n);
            });
    }

    void ReadBody() {
        if (ExpectsContinue()) {
            continue_.emplace(http::status::continue_, parser_->get().version());
            self().lowest().expires_after(timeouts_.request);
            http::async_write(
                self().stream(), *continue_,
                [this, keep = self().shared_from_this()](beast::error_code ec, size_t) {
                    continue_.reset();
                    if (ec) {
                        if (ec == beast::error::timeout) self().OnTimeout(TimedOut::kWrite);
                        Drop();
                        return;
                    }
                    ReadRestOfBody();
                });
            return;
        }
        ReadRestOfBody();
    }

    // Sends `answer`; the connection then waits for the next request or closes.
    void Answer(HttpAnswer answer) {
        const bool body_unread = !parser_ || !parser_->is_done();
        const bool keep_alive = !answer.close && !body_unread && parser_->get().keep_alive() &&
                                ++requests_ < kMaxRequestsPerConnection && !self().draining();
        linger_ = body_unread;
        const double latency =
            std::chrono::duration<double>(Clock::now() - request_started_).count();
        self().OnAnswered(answer, latency);
        // A head that failed to parse may have left no usable version.
        const unsigned version =
            parser_ && parser_->get().version() >= 10 ? parser_->get().version() : 11;
        response_.emplace(static_cast<http::status>(answer.status), version);
        response_->set(http::field::content_type, answer.content_type);
        for (const auto& header : answer.headers) response_->set(header.first, header.second);
        response_->keep_alive(keep_alive);
        if (parser_ && parser_->get().method() == http::verb::head) {
            // The length the body would have, without the body.
            response_->content_length(answer.body.size());
        } else {
            response_->body() = std::move(answer.body);
            response_->prepare_payload();
        }
        self().lowest().expires_after(timeouts_.request);
        http::async_write(self().stream(), *response_,
                          [this, keep = self().shared_from_this(), keep_alive](
                              beast::error_code ec, size_t) { OnWritten(ec, keep_alive); });
    }

    // Closes at once, without a goodbye: for timeouts and broken peers.
    void Drop() {
        beast::error_code ignored;
        self().lowest().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
        self().lowest().close();
    }

    beast::flat_buffer buffer_;
    std::optional<RequestParser> parser_;
    Clock::time_point request_started_{};

private:
    static constexpr size_t kFirstRead = 16 * 1024;
    static constexpr uint32_t kHeaderLimit = 16 * 1024;
    // Each connection ends now and then, so that a load balancer in front
    // can spread long-lived clients again.
    static constexpr unsigned kMaxRequestsPerConnection = 1000;

    Derived& self() { return static_cast<Derived&>(*this); }

    void OnFirstBytes(beast::error_code ec, size_t n) {
        if (ec) {
            if (ec == beast::error::timeout) self().OnTimeout(TimedOut::kIdle);
            Drop();
            return;
        }
        buffer_.commit(n);
        ReadHead();
    }

    void ReadHead() {
        request_started_ = Clock::now();
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(body_limit_);
        self().lowest().expires_after(timeouts_.head);
        http::async_read_header(
            self().stream(), buffer_, *parser_,
            [this, keep = self().shared_from_this()](beast::error_code ec, size_t) { OnHead(ec); });
    }

    void OnHead(beast::error_code ec) {
        if (ec == beast::error::timeout) {
            self().OnTimeout(TimedOut::kHead);
            Drop();
            return;
        }
        if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
            ec == boost::asio::error::connection_reset ||
            ec == boost::asio::error::operation_aborted) {
            Drop();
            return;
        }
        if (ec == http::error::body_limit) {
            Answer(TextAnswer(413, "request refused", true));
            return;
        }
        if (ec) {
            Answer(TextAnswer(400, "bad request", true));
            return;
        }
        self().OnRequestHead();
    }

    bool ExpectsContinue() const {
        const auto expect = parser_->get().find(http::field::expect);
        return expect != parser_->get().end() && beast::iequals(expect->value(), "100-continue");
    }

    void ReadRestOfBody() {
        self().lowest().expires_after(timeouts_.request);
        http::async_read(self().stream(), buffer_, *parser_,
                         [this, keep = self().shared_from_this()](beast::error_code ec, size_t) {
                             if (ec == beast::error::timeout) {
                                 self().OnTimeout(TimedOut::kBody);
                                 Drop();
                             } else if (ec == http::error::body_limit) {
                                 Answer(TextAnswer(413, "request refused", true));
                             } else if (ec) {
                                 Drop();
                             } else {
                                 self().OnRequestBody();
                             }
                         });
    }

    void OnWritten(beast::error_code ec, bool keep_alive) {
        response_.reset();
        self().OnAnswerSent();
        if (ec) {
            if (ec == beast::error::timeout) self().OnTimeout(TimedOut::kWrite);
            Drop();
            return;
        }
        if (!keep_alive) {
            if (linger_) {
                CloseCarefully();
            } else {
                self().Shutdown();
            }
            return;
        }
        parser_.reset();
        AwaitRequest();
    }

    // An answer sent before the body was read (411, 413, ...) would be lost
    // if the connection closed with the body still arriving: the kernel
    // answers unread data with a reset, which can overtake the answer. So the
    // write side is shut first (the client reads the answer, then the end of
    // the stream), and what still arrives is read and dropped below the TLS
    // layer, for a bounded time and amount, until the client closes too.
    void CloseCarefully() {
        beast::error_code ignored;
        self().lowest().socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        lingered_ = 0;
        self().lowest().expires_after(kLingerTime);
        Drain();
    }

    void Drain() {
        buffer_.clear();
        self().lowest().async_read_some(
            buffer_.prepare(kFirstRead),
            [this, keep = self().shared_from_this()](beast::error_code ec, size_t n) {
                lingered_ += n;
                if (ec || lingered_ > kLingerBytes) {
                    Drop();
                    return;
                }
                Drain();
            });
    }

    static constexpr std::chrono::seconds kLingerTime{2};
    static constexpr size_t kLingerBytes = 4u << 20;

    const ConnectionTimeouts timeouts_;
    const uint64_t body_limit_;
    unsigned requests_ = 0;
    bool linger_ = false;  // the current request's body was not read
    size_t lingered_ = 0;
    std::optional<http::response<http::string_body>> response_;
    std::optional<http::response<http::empty_body>> continue_;
};

}  // namespace lxfb_server

#endif
