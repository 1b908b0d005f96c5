/*
 * Drives one test fleet by running the fleet script as a child process, passing a subcommand and
 * the fleet's folder first. The constructor turns Options into a start command and the destructor
 * issues the matching stop. Every command goes through Run, which waits for the script and reports
 * success as an empty string. Settings come back through fleet.env, which LoadEnv copies into the
 * map that Var reads.
 */
#include "fleet.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "tool_test_helpers.h"

namespace lxfb_test {

std::string FleetScript() { return LXFB_FLEET_SCRIPT; }
std::string BuildDir() { return LXFB_BUILD_DIR; }

Fleet::Fleet(const Options& options) {
    std::vector<std::string> args = {
        "start",       dir_ + "/fleet",         "--receivers", std::to_string(options.receivers),
        "--store",     options.store,           "--build",     BuildDir(),
        "--owner-pid", std::to_string(getpid())};
    if (!options.pki.empty()) args.insert(args.end(), {"--pki", options.pki});
    // The flag is repeated for each value, so {"a", "b"} becomes --receiver-arg a --receiver-arg
    // b.
    for (const std::string& arg : options.receiver_args) {
        args.insert(args.end(), {"--receiver-arg", arg});
    }
    for (const std::string& setting : options.pg_settings) {
        args.insert(args.end(), {"--pg-setting", setting});
    }
    if (options.ha) {
        args.insert(args.end(), {"--ha", "--pg-nodes", std::to_string(options.pg_nodes)});
    }
    failure_ = Run(args);
    started_ = failure_.empty();
    if (started_) LoadEnv();
}

Fleet::~Fleet() {
    // This runs before folder_ is destroyed, so the script still finds the fleet's folder.
    if (started_) Run({"stop", dir_ + "/fleet"});
}

std::string Fleet::Run(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> command = {FleetScript()};
    command.insert(command.end(), args.begin(), args.end());
    const ProcessResult result =
        RunProcess(command, {}, ChildProcess::Env{}, std::chrono::minutes(3));
    // Filled on failure too, so a caller can still read what was printed.
    if (out != nullptr) *out = result.out;
    if (result.exit_status == 0) return {};
    return "scripts/fleet " + args[0] + " failed (status " + std::to_string(result.exit_status) +
           "): " + result.err + result.out;
}

void Fleet::LoadEnv() {
    std::ifstream in(dir_ + "/fleet/fleet.env");
    for (std::string line; std::getline(in, line);) {
        // Splits at the first '=' only: A='x=y' gives A the value x=y once the quotes are off.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
            value = value.substr(1, value.size() - 2);
        }
        // A reload overwrites known names, but a name gone from the file keeps its old value.
        env_[line.substr(0, equals)] = value;
    }
    // libpq in this process and in the children finds the password here.
    const std::string passfile = Var("PGPASSFILE");
    if (!passfile.empty()) setenv("PGPASSFILE", passfile.c_str(), 1);
}

std::string Fleet::Var(const std::string& name) const {
    const auto found = env_.find(name);
    return found == env_.end() ? std::string() : found->second;
}

std::string Fleet::KillReceiver(int index) {
    return Run({"kill-receiver", dir_ + "/fleet", std::to_string(index)});
}

std::string Fleet::StartReceiver(int index) {
    const std::string error = Run({"start-receiver", dir_ + "/fleet", std::to_string(index)});
    LoadEnv();
    return error;
}

std::string Fleet::RestartDatabase() { return Run({"restart-db", dir_ + "/fleet"}); }

std::string Fleet::Command(const std::string& command, const std::vector<std::string>& args,
                           std::string* out) {
    std::vector<std::string> all = {command, dir_ + "/fleet"};
    all.insert(all.end(), args.begin(), args.end());
    const std::string error = Run(all, out);
    // Reread even after an error, so Var follows whatever the command wrote to fleet.env.
    LoadEnv();
    return error;
}

}  // namespace lxfb_test
