#ifndef LXFB_TEST_HEADLESS_CHROMIUM_H
#define LXFB_TEST_HEADLESS_CHROMIUM_H

#include <chrono>
#include <memory>
#include <string>

#include "tool_test_helpers.h"

namespace lxfb_test {

// The Chromium program: $LXFB_CHROMIUM, else chromium or chromium-browser
// on PATH; "" when there is none.
std::string FindChromium();

// A headless Chromium showing one page, driven over the DevTools protocol
// (a WebSocket on a loopback port the browser picks), with a profile in a
// fresh temporary folder.
class HeadlessChromium {
public:
    HeadlessChromium(const std::string& program, const std::string& url);
    ~HeadlessChromium();

    // "" once the page has loaded, else why not.
    const std::string& error() const { return error_; }

    // Evaluates `expression` in the page; its value must be a string.
    std::string Evaluate(const std::string& expression);
    // The page as a PNG.
    std::string Screenshot();

private:
    struct Session;
    std::string Call(const std::string& method, const std::string& params_json);

    TempDir profile_;
    std::unique_ptr<ChildProcess> browser_;
    std::unique_ptr<Session> session_;
    int next_id_ = 0;
    std::string error_;
};

}  // namespace lxfb_test

#endif
