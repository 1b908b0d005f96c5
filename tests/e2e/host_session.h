// obrix-host run by a test: `obrix-host --json shell` against a product
// root, commands written one line at a time, each answer and every
// notification read back as JSON. Starting waits until the plug-in's worker
// has started the engine service, so records sent afterwards reach it.
#ifndef LXFB_E2E_HOST_SESSION_H
#define LXFB_E2E_HOST_SESSION_H

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_process.h"
#include "product_root.h"

namespace lxfb_e2e {

class HostSession {
public:
    // `env` adds to (or with "" removes from) the host's environment;
    // LUMORANDIX_ROOT is set to the root.
    explicit HostSession(const ProductRoot& root, ChildProcess::Env env = {});
    ~HostSession();

    // Runs one shell line and answers its JSON line (null on timeout).
    nlohmann::json command(const std::string& line, milliseconds timeout = milliseconds(120000));
    // `send` with a fixed module and the given extra flags, `count` times;
    // answers how many returned 0.
    long send(int count, const std::string& flags = "");

    // Notification numbers received so far, in order.
    std::vector<int> notifications() const;
    bool waitForNotifications(int code, size_t count, milliseconds timeout) const;

    // Ends the script; the host finalizes the plug-in. Its exit status.
    int finish(milliseconds timeout = milliseconds(60000));
    // Kills the host with SIGKILL, as a crash would end it: no finalize, no
    // flush. Its exit status (128 + 9).
    int kill();

private:
    const ProductRoot& root_;
    std::unique_ptr<ChildProcess> process_;
    size_t nextLine_ = 0;  // first output line not yet looked at by command()
};

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_HOST_SESSION_H
