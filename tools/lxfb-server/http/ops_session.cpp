/*
 * Answers small bodiless requests by passing method and path to the shared routes on a worker
 * thread, then carrying the answer back to the connection's own executor. The session is held by
 * shared_ptr through both hops, so it outlives the work even if the connection ends meanwhile.
 */
#include "http/ops_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <string>
#include <utility>

namespace lxfb_server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

ConnectionTimeouts TimeoutsOf(const ServeOptions& options) {
    return {options.header_timeout, options.request_timeout, options.idle_timeout};
}

}  // namespace

OpsSession::OpsSession(tcp::socket socket, ServerContext& context, OpsRoutes& routes,
                       ConnectionSlot slot)
    : HttpConnection(TimeoutsOf(context.options), 0),
      context_(context),
      routes_(routes),
      stream_(std::move(socket)),
      slot_(std::move(slot)) {}

void OpsSession::OnRequestHead() {
    // A parser not done after the head is still expecting a body, which is refused rather than
    // read.
    if (!parser_->is_done()) {
        Answer(TextAnswer(413, "requests here carry no body", true));
        return;
    }
    std::string method(parser_->get().method_string());
    const beast::string_view target = parser_->get().target();
    // "/metrics?x=1" becomes "/metrics"; without a '?' the find gives npos and the whole target is
    // kept. The copy is needed because `target` only views the parser's memory.
    std::string path(target.substr(0, target.find('?')));
    // Database reads for the page and the health check run off the event loop.
    net::post(context_.workers.executor(), [self = shared_from_this(), method = std::move(method),
                                            path = std::move(path)]() {
        HttpAnswer answer = self->routes_.Handle(method, path);
        // The stream belongs to its executor, so the worker must not write the answer itself.
        net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
            self->Answer(std::move(answer));
        });
    });
}

void AcceptOpsConnection(tcp::socket socket, ServerContext& context, OpsRoutes& routes) {
    ConnectionSlot slot = context.ops_limits.AdmitTotal();
    // Returning destroys the socket, which closes the connection without an answer.
    if (!slot) return;
    auto session =
        std::make_shared<OpsSession>(std::move(socket), context, routes, std::move(slot));
    net::dispatch(session->lowest().get_executor(), [session] { session->Start(); });
}

}  // namespace lxfb_server
