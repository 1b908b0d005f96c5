#include "command_runner.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "output_sink.h"
#include "result_format.h"

namespace obrix_host {
namespace {

// Inputs may carry a password; leave no copy behind.
void Wipe(std::string& bytes) {
  volatile char* p = bytes.empty() ? nullptr : &bytes[0];
  for (size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
  bytes.clear();
}

std::string ProgressBar(uint64_t done, uint64_t total) {
  constexpr int kWidth = 40;
  const int filled = static_cast<int>(done * kWidth / total);
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, '-') + "] " +
         std::to_string(done) + "/" + std::to_string(total);
}

}  // namespace

bool CommandRunner::Run(const SubcommandDef& def, ParsedCommand& command) {
  bool ok = false;
  switch (command.kind) {
    case ParsedCommand::Kind::kTable:
      ok = RunTable();
      break;
    case ParsedCommand::Kind::kSleep:
      ok = RunSleep(command);
      break;
    case ParsedCommand::Kind::kDispatch:
      ok = def.id == 0x20004 ? RunRepeated(def, command) : RunOnce(def, command);
      break;
  }
  Wipe(command.input);
  if (!ok) all_zero_ = false;
  return ok;
}

bool CommandRunner::RunOnce(const SubcommandDef& def, ParsedCommand& command) {
  const DispatchResult result = session_.Dispatch(def.id, command.input);
  if (!result.dispatched) {
    PrintNotRun(def.name, result.problem);
    return false;
  }
  PrintResult(def, result);
  return result.code == 0;
}

bool CommandRunner::RunRepeated(const SubcommandDef& def, ParsedCommand& command) {
  const bool show_progress = command.count > 1 && isatty(STDOUT_FILENO) &&
                             !OutputSink::Instance().json();
  std::map<int, uint64_t> codes;
  int first_failure = 0;
  uint64_t sent = 0;
  std::string problem;
  const uint64_t step = std::max<uint64_t>(1, command.count / 200);
  for (; sent < command.count; ++sent) {
    if (stop_.requested()) {
      problem = "interrupted";
      break;
    }
    const DispatchResult result = session_.Dispatch(def.id, command.input);
    if (!result.dispatched) {
      problem = result.problem;
      break;
    }
    ++codes[result.code];
    if (result.code != 0 && first_failure == 0) first_failure = result.code;
    if (show_progress && ((sent + 1) % step == 0 || sent + 1 == command.count)) {
      OutputSink::Instance().Progress(ProgressBar(sent + 1, command.count));
    }
  }
  if (show_progress) OutputSink::Instance().EndProgress();
  PrintSendSummary(def, sent, first_failure, codes, problem);
  return problem.empty() && first_failure == 0;
}

bool CommandRunner::RunTable() {
  int code = 0;
  const std::vector<CommandEntry> entries = session_.Table(code);
  PrintTable(code, entries);
  return code == 0;
}

bool CommandRunner::RunSleep(const ParsedCommand& command) {
  const auto length = std::chrono::duration<double>(command.sleep_seconds);
  stop_.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(length));
  return true;
}

}  // namespace obrix_host
