// A temporary product root with everything the plug-in needs to reach a
// local lxfb-server: certificates (a CA, server and client certificates,
// and an unrelated second CA with its own client certificate), the signed
// engine with the server's CA beside it, the code-signing trust anchors,
// the service settings (signature check on) and the plug-in's settings.
#ifndef LXFB_E2E_PRODUCT_ROOT_H
#define LXFB_E2E_PRODUCT_ROOT_H

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace lxfb_e2e {

// The "General" dictionary of the plug-in's settings file.
class GeneralSettings {
public:
    GeneralSettings& text(const std::string& key, const std::string& value);
    GeneralSettings& integer(const std::string& key, long long value);
    GeneralSettings& boolean(const std::string& key, bool value);
    bool has(const std::string& key) const;
    std::string xml() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // key, XML of the value
};

class ProductRoot {
public:
    ProductRoot();
    ~ProductRoot();
    ProductRoot(const ProductRoot&) = delete;
    ProductRoot& operator=(const ProductRoot&) = delete;

    // The test's folder; the product root is its "root" subfolder.
    const std::string& dir() const { return dir_; }
    std::string root() const { return dir_ + "/root"; }
    // A file of the test PKI: "ca.pem", "server.pem", "server-key.pem",
    // "client.pem" (certificate and key), and the same with "other-".
    std::string pki(const std::string& name) const { return dir_ + "/pki/" + name; }
    std::string engineDir() const;
    std::string workDir() const { return engineDir() + "/workdir"; }

    // Settings pointing at 127.0.0.1:port with the client certificate, no
    // proxy, feedback on, debug level 7 unless told; `extra` entries are
    // added or take the place of those.
    void writeSettings(int port, const GeneralSettings& extra = GeneralSettings(),
                       const std::string& clientCert = "client.pem", int debugLevel = 7);

    std::string logPath() const;
    std::string readLog() const;
    size_t countInLog(const std::string& text) const;
    // Waits until `text` occurs at least `count` times in the log.
    bool waitForLog(const std::string& text, size_t count, std::chrono::milliseconds timeout) const;

private:
    lxtest::TempDir folder_{"lxfb-e2e"};  // kept when LXFB_E2E_KEEP is set
    std::string dir_ = folder_.path();
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_PRODUCT_ROOT_H
