#ifndef LXFB_TEST_FLEET_H
#define LXFB_TEST_FLEET_H

#include <map>
#include <string>
#include <vector>

#include "TempDir.h"

namespace lxfb_test {

// A fleet started through scripts/fleet for one test (or one test program):
// a throw-away PostgreSQL cluster (or SQLite file), receivers, HAProxy. It
// stops at destruction, and also when the test process dies (the script's
// watchdog follows this process).
class Fleet {
public:
    struct Options {
        int receivers = 0;
        std::string store = "postgresql";
        std::string pki;  // folder with ca.pem, server.pem, server-key.pem, client.pem
        std::vector<std::string> receiver_args;
        std::vector<std::string> pg_settings;
        bool ha = false;   // PostgreSQL under Patroni and etcd (scripts/fleet --ha)
        int pg_nodes = 2;  // with ha
    };

    explicit Fleet(const Options& options);
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Whether it started; if not, why (the script's output).
    bool started() const { return started_; }
    const std::string& failure() const { return failure_; }

    // A variable of fleet.env ("" when unset), e.g. "LXFB_FLEET_URL".
    std::string Var(const std::string& name) const;
    std::string db() const { return Var("LXFB_FLEET_DB"); }
    std::string url() const { return Var("LXFB_FLEET_URL"); }
    const std::string& dir() const { return dir_; }

    // scripts/fleet kill-receiver / start-receiver / restart-db; "" or the error.
    std::string KillReceiver(int index);
    std::string StartReceiver(int index);
    std::string RestartDatabase();
    // Any other command of scripts/fleet on this fleet ("stop-db", "start-db",
    // "kill-primary", ...), with `args` after the folder; "" or the error.
    // `out` receives what it printed.
    std::string Command(const std::string& command, const std::vector<std::string>& args = {},
                        std::string* out = nullptr);

private:
    std::string Run(const std::vector<std::string>& args, std::string* out = nullptr);
    void LoadEnv();

    lxtest::TempDir folder_{"lxfb-fleet-test"};  // removed after the fleet is stopped
    std::string dir_ = folder_.path();
    bool started_ = false;
    std::string failure_;
    std::map<std::string, std::string> env_;
};

// Path of scripts/fleet and of the build tree, for tests that run it.
std::string FleetScript();
std::string BuildDir();

}  // namespace lxfb_test

#endif
