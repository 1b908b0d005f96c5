#include "host_session.h"

#include <signal.h>

#include <stdexcept>

#include "e2e_paths.h"

namespace lxfb_e2e {
namespace {

constexpr const char* kServiceStarted = "fbeService end to start service";

nlohmann::json parseLine(const std::string& line) {
    return nlohmann::json::parse(line, nullptr, false);
}

bool isNotification(const nlohmann::json& j, int code) {
    return j.is_object() && j.contains("notification") && j["notification"] == code;
}

}  // namespace

HostSession::HostSession(const ProductRoot& root, ChildProcess::Env env) : root_(root) {
    const size_t started = root.countInLog(kServiceStarted);
    env["LUMORANDIX_ROOT"] = root.root();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{kHostProgram, "--plugin", kPluginLibrary, "--json", "shell"},
        e2eChild(env));
    if (!root.waitForLog(kServiceStarted, started + 1, milliseconds(60000)))
        throw std::runtime_error("the plug-in did not start the engine service");
}

HostSession::~HostSession() { finish(); }

nlohmann::json HostSession::command(const std::string& line, milliseconds timeout) {
    if (!process_ || !process_->WriteStdin(line + "\n")) return nullptr;
    long at = process_->WaitForLine(
        Stream::kOut, nextLine_,
        [](const std::string& text) {
            nlohmann::json j = parseLine(text);
            return j.is_object() && j.contains("command");
        },
        timeout);
    if (at < 0) return nullptr;
    nextLine_ = static_cast<size_t>(at) + 1;
    return parseLine(process_->OutputLines(Stream::kOut)[static_cast<size_t>(at)].text);
}

long HostSession::send(int count, const std::string& flags) {
    nlohmann::json answer =
        command("send --module e2e.module --module-id e2e --module-version 2.0 --count " +
                std::to_string(count) + (flags.empty() ? "" : " " + flags));
    if (!answer.is_object() || !answer.contains("returned_0")) return -1;
    return answer["returned_0"].get<long>();
}

std::vector<int> HostSession::notifications() const {
    std::vector<int> codes;
    if (!process_) return codes;
    for (const OutputLine& line : process_->OutputLines(Stream::kOut)) {
        nlohmann::json j = parseLine(line.text);
        if (j.is_object() && j.contains("notification"))
            codes.push_back(j["notification"].get<int>());
    }
    return codes;
}

bool HostSession::waitForNotifications(int code, size_t count, milliseconds timeout) const {
    if (!process_) return false;
    size_t seen = 0;
    return process_->WaitForLine(
               Stream::kOut, 0,
               [&](const std::string& text) {
                   return isNotification(parseLine(text), code) && ++seen >= count;
               },
               timeout) >= 0;
}

int HostSession::kill() {
    if (!process_) return -1;
    process_->Signal(SIGKILL);
    return process_->WaitExit(milliseconds(30000));
}

int HostSession::finish(milliseconds timeout) {
    if (!process_) return -1;
    process_->CloseStdin();
    return process_->WaitExit(timeout);
}

}  // namespace lxfb_e2e
