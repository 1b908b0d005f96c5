/*
 * Drives a headless Chromium over its DevTools WebSocket, so that tests can run script in a page
 * and take pictures of it. The constructor starts the browser, finds its port and page, connects
 * and waits for the load; a wait that runs out leaves a text in `error_`. After that, Evaluate and
 * Screenshot both go through Call, which sends one request and blocks until its answer arrives.
 */
#include "headless_chromium.h"

#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "upload_client.h"

namespace lxfb_test {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

bool Executable(const std::string& path) { return access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string FindChromium() {
    // When the variable is set it decides alone: a path that cannot be executed gives an empty
    // result, with no search of PATH.
    if (const char* chosen = std::getenv("LXFB_CHROMIUM")) return Executable(chosen) ? chosen : "";
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            const std::string candidate = dir + "/" + name;
            if (Executable(candidate)) return candidate;
        }
    }
    return {};
}

// `io` must stay before `socket`, which is built on it and has to be destroyed first.
struct HeadlessChromium::Session {
    net::io_context io;
    beast::websocket::stream<tcp::socket> socket{io};
};

HeadlessChromium::HeadlessChromium(const std::string& program, const std::string& url) {
    std::vector<std::string> command = {program,
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profile_.path(),
                                        "--remote-debugging-port=0",
                                        "--window-size=1280,1000"};
    if (geteuid() == 0) command.push_back("--no-sandbox");  // its sandbox refuses root
    command.push_back(url);
    browser_ = std::make_unique<ChildProcess>(command);

    // The browser names its DevTools port in its profile once it listens.
    const std::string port_file = profile_.file("DevToolsActivePort");
    // One 60 s budget shared by all three waits below, not 60 s for each.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string port;
    while (port.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(port_file);
        // Only the first line is the port. A file that is missing or still empty leaves `port`
        // empty, and the loop tries again.
        std::getline(in, port);
        if (port.empty()) std::this_thread::sleep_for(50ms);
    }
    if (port.empty()) {
        error_ = "Chromium did not open its DevTools port";
        return;
    }
    std::string page;
    while (page.empty() && std::chrono::steady_clock::now() < deadline) {
        const GetResult targets = Get("http://127.0.0.1:" + port + "/json/list");
        // Parsing without exceptions turns an empty or broken body into a value that is not an
        // array, so an early failure just means another round.
        const nlohmann::json list = nlohmann::json::parse(targets.body, nullptr, false);
        if (list.is_array()) {
            for (const auto& target : list) {
                if (target.value("type", "") == "page")
                    page = target.value("webSocketDebuggerUrl", "");
            }
        }
        if (page.empty()) std::this_thread::sleep_for(50ms);
    }
    if (page.empty()) {
        error_ = "Chromium shows no page";
        return;
    }
    const std::string prefix = "ws://127.0.0.1:" + port;
    session_ = std::make_unique<Session>();
    tcp::resolver resolver(session_->io);
    net::connect(session_->socket.next_layer(), resolver.resolve("127.0.0.1", port));
    // The handshake wants host and path apart, so the scheme, host and port are cut off the front
    // of the page's URL.
    session_->socket.handshake("127.0.0.1:" + port, page.substr(prefix.size()));
    // The tab shows about:blank, complete, before it has navigated to `url`.
    const std::string loaded = "String(location.href === " + nlohmann::json(url).dump() +
                               " && document.readyState === 'complete')";
    // Evaluate hands back only strings, which is why the expression wraps its boolean in String()
    // and is compared with "true".
    while (std::chrono::steady_clock::now() < deadline) {
        if (Evaluate(loaded) == "true") return;
        std::this_thread::sleep_for(50ms);
    }
    error_ = "the page did not load";
}

HeadlessChromium::~HeadlessChromium() {
    if (session_) {
        // The overload with an error code keeps a connection that is already gone from throwing
        // out of the destructor.
        beast::error_code ignored;
        session_->socket.close(beast::websocket::close_code::normal, ignored);
    }
    if (browser_) {
        browser_->Signal(SIGTERM);
        browser_->Wait(30s);
    }
}

// `params_json` is pasted in as it is and must be valid JSON. Needs an open session. An error
// answer from the browser is thrown as std::runtime_error.
std::string HeadlessChromium::Call(const std::string& method, const std::string& params_json) {
    const int id = ++next_id_;
    const std::string request = "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method +
                                "\",\"params\":" + params_json + "}";
    session_->socket.write(net::buffer(request));
    for (;;) {
        beast::flat_buffer buffer;
        session_->socket.read(buffer);
        const nlohmann::json message =
            nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
        // Events have no id and read as 0. Dropping them is fine because calls run one at a time,
        // so no other caller is waiting for a message.
        if (message.value("id", 0) != id) continue;  // an event
        if (message.contains("error")) throw std::runtime_error(message["error"].dump());
        return message["result"].dump();
    }
}

// A result that is not a string, such as a number, comes back as an empty string; callers convert
// it in the expression.
std::string HeadlessChromium::Evaluate(const std::string& expression) {
    const nlohmann::json params = {{"expression", expression}, {"returnByValue", true}};
    const nlohmann::json result = nlohmann::json::parse(Call("Runtime.evaluate", params.dump()));
    const nlohmann::json& value = result["result"];
    return value.value("type", "") == "string" ? value["value"].get<std::string>() : std::string();
}

std::string HeadlessChromium::Screenshot() {
    const nlohmann::json result =
        nlohmann::json::parse(Call("Page.captureScreenshot", R"({"format":"png"})"));
    // The picture arrives as base64 text inside the JSON answer and is returned as raw PNG bytes.
    return FromBase64(result.value("data", ""));
}

}  // namespace lxfb_test
