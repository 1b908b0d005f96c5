#include "result_format.h"

#include <cstdio>

#include "LxPlugin.h"
#include "output_sink.h"

namespace obrix_host {
namespace {

const char* CodeMeaning(int code) {
  switch (code) {
    case LXP_OK:
      return "success";
    case LXP_NO_GUID:
      return "nothing to return";
    case LXP_FAILED:
      return "failed";
    case LXP_BAD_PARAMETER:
      return "bad parameter";
    case LXP_NO_MEMORY:
      return "no memory or unusable input";
    case LXP_MISSING_REQUIRED:
      return "input lacks required fields";
    default:
      return "engine status";
  }
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string IdText(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", id);
  return text;
}

std::string FieldText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string Dump(const Json& json) {
  // Text from the plug-in need not be UTF-8.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void PrintResult(const SubcommandDef& def, const DispatchResult& result) {
  OutputSink& sink = OutputSink::Instance();
  Json decoded;
  std::string decode_error;
  const bool has_output = def.decode != nullptr && !result.output.empty();
  if (def.decode != nullptr) decode_error = def.decode(result.output, decoded);
  if (sink.json()) {
    Json line = {{"command", def.name}, {"id", def.id}, {"result", result.code}};
    if (def.decode != nullptr && decode_error.empty()) line["output"] = decoded;
    if (!decode_error.empty() || (def.decode == nullptr && !result.output.empty())) {
      line["output_hex"] = Hex(result.output);
      if (!decode_error.empty()) line["output_error"] = decode_error;
    }
    sink.Line(Dump(line));
    return;
  }
  sink.Line(std::string(def.name) + ": result " + std::to_string(result.code) + " (" +
            CodeMeaning(result.code) + ")");
  if (!decode_error.empty()) {
    sink.Line("  output of " + std::to_string(result.output.size()) + " bytes: " + decode_error);
  } else if (has_output || def.decode != nullptr) {
    for (const auto& [key, value] : decoded.items()) sink.Line("  " + key + ": " + FieldText(value));
  }
}

void PrintSendSummary(const SubcommandDef& def, uint64_t sent, int first_failure,
                      const std::map<int, uint64_t>& codes, const std::string& problem) {
  uint64_t zero = 0;
  uint64_t other = 0;
  for (const auto& [code, count] : codes) (code == 0 ? zero : other) += count;
  OutputSink& sink = OutputSink::Instance();
  if (sink.json()) {
    Json by_code = Json::object();
    for (const auto& [code, count] : codes) by_code[std::to_string(code)] = count;
    Json line = {{"command", def.name}, {"id", def.id},   {"result", first_failure},
                 {"sent", sent},         {"returned_0", zero}, {"not_0", other},
                 {"results", by_code}};
    if (!problem.empty()) line["error"] = problem;
    sink.Line(Dump(line));
    return;
  }
  std::string text = std::string(def.name) + ": result " + std::to_string(first_failure) +
                     " (" + CodeMeaning(first_failure) + "); " + std::to_string(sent) +
                     " sent: " + std::to_string(zero) + " returned 0, " +
                     std::to_string(other) + " did not";
  if (other != 0) {
    text += " (";
    bool first = true;
    for (const auto& [code, count] : codes) {
      if (code == 0) continue;
      text += (first ? "" : ", ") + std::to_string(code) + " x" + std::to_string(count);
      first = false;
    }
    text += ")";
  }
  sink.Line(text);
  if (!problem.empty()) sink.Line("  stopped: " + problem);
}

void PrintTable(int code, const std::vector<CommandEntry>& entries) {
  OutputSink& sink = OutputSink::Instance();
  if (sink.json()) {
    Json list = Json::array();
    for (const CommandEntry& e : entries) list.push_back({{"id", e.id}, {"name", e.name}});
    sink.Line(Dump({{"command", "table"}, {"result", code}, {"output", list}}));
    return;
  }
  sink.Line("table: result " + std::to_string(code) + " (" + CodeMeaning(code) + ")");
  for (const CommandEntry& e : entries) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-10s %-8u ", IdText(e.id).c_str(), e.id);
    sink.Line(line + e.name);
  }
}

void PrintInitializeFailure(int code) {
  OutputSink& sink = OutputSink::Instance();
  if (sink.json()) {
    sink.Line(Dump({{"command", "initialize"}, {"result", code}}));
  } else {
    sink.Line("initialize: result " + std::to_string(code) + " (" + CodeMeaning(code) + ")");
  }
}

void PrintNotRun(const std::string& name, const std::string& problem) {
  OutputSink& sink = OutputSink::Instance();
  if (sink.json()) {
    sink.Line(Dump({{"command", name}, {"result", nullptr}, {"error", problem}}));
  } else {
    sink.Line(name + ": not run: " + problem);
  }
}

}  // namespace obrix_host
