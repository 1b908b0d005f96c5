#include "result_format.h"

#include <unistd.h>

#include <cstdio>

#include "output_sink.h"
#include "result_names.h"

namespace obrix_host {
namespace {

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

// "result 20002 bad parameter: why"
std::string ResultText(int code, const std::string& detail, const char* name = nullptr) {
    return "result " + std::to_string(code) + " " + (name != nullptr ? name : ResultName(code)) +
           (detail.empty() ? "" : ": " + detail);
}

const char* NameOf(int code, const CommandReport& report) {
    return report.name.empty() ? ResultName(code) : report.name.c_str();
}

void AddReport(const CommandReport& report, Json& line) {
    if (!report.detail.empty()) line["detail"] = report.detail;
    if (!report.warning.empty()) line["warning"] = report.warning;
    if (!report.plugin_lines.empty()) line["plugin_log"] = report.plugin_lines;
}

void PrintReportLines(const CommandReport& report) {
    OutputSink& sink = OutputSink::Instance();
    if (!report.warning.empty()) sink.Line("  warning: " + report.warning);
    for (const std::string& text : report.plugin_lines) sink.Line("  plug-in: " + text);
}

std::string RetryQueueText(const RetryQueueReport& queue) {
    const std::string seconds = std::to_string(queue.waited_ms / 1000) + "." +
                                std::to_string(queue.waited_ms % 1000 / 100) + " s";
    if (queue.left == 0) {
        return std::to_string(queue.queued) +
               " queued for a retry; all handed to the engine after " + seconds;
    }
    return std::to_string(queue.left) + " of " + std::to_string(queue.queued) +
           " still queued for a retry after " + seconds +
           "; the plug-in keeps them for its next start";
}

}  // namespace

void PrintResult(const SubcommandDef& def, const DispatchResult& result,
                 const CommandReport& report) {
    OutputSink& sink = OutputSink::Instance();
    Json decoded;
    std::string decode_error;
    const bool has_output = def.decode != nullptr && !result.output.empty();
    if (def.decode != nullptr) decode_error = def.decode(result.output, decoded);
    if (sink.json()) {
        Json line = {{"command", def.name},
                     {"id", def.id},
                     {"result", result.code},
                     {"name", NameOf(result.code, report)}};
        AddReport(report, line);
        if (def.decode != nullptr && decode_error.empty()) line["output"] = decoded;
        if (!decode_error.empty() || (def.decode == nullptr && !result.output.empty())) {
            line["output_hex"] = Hex(result.output);
            if (!decode_error.empty()) line["output_error"] = decode_error;
        }
        sink.Line(Dump(line));
        return;
    }
    sink.Line(std::string(def.name) + ": " +
              ResultText(result.code, report.detail, NameOf(result.code, report)));
    if (!decode_error.empty()) {
        sink.Line("  output of " + std::to_string(result.output.size()) +
                  " bytes: " + decode_error);
    } else if (has_output || def.decode != nullptr) {
        for (const auto& [key, value] : decoded.items())
            sink.Line("  " + key + ": " + FieldText(value));
    }
    PrintReportLines(report);
}

void PrintSendSummary(const SubcommandDef& def, const SendReport& report) {
    uint64_t zero = 0;
    uint64_t other = 0;
    for (const auto& [code, count] : report.codes) (code == 0 ? zero : other) += count;
    OutputSink& sink = OutputSink::Instance();
    if (sink.json()) {
        Json by_code = Json::object();
        Json names = Json::object();
        for (const auto& [code, count] : report.codes) {
            by_code[std::to_string(code)] = count;
            names[std::to_string(code)] = ResultName(code);
        }
        Json line = {{"command", def.name},
                     {"id", def.id},
                     {"result", report.first_failure},
                     {"name", ResultName(report.first_failure)},
                     {"sent", report.sent},
                     {"returned_0", zero},
                     {"not_0", other},
                     {"results", by_code},
                     {"result_names", names}};
        if (!report.detail.empty()) line["detail"] = report.detail;
        if (report.retry_queue) {
            line["retry_queue"] = {{"queued", report.retry_queue->queued},
                                   {"left", report.retry_queue->left},
                                   {"waited_ms", report.retry_queue->waited_ms}};
        }
        if (report.delivery) line["delivery"] = DeliveryJson(*report.delivery);
        if (!report.problem.empty()) line["error"] = report.problem;
        sink.Line(Dump(line));
        return;
    }
    std::string text = std::string(def.name) + ": " +
                       ResultText(report.first_failure, report.detail) + "; " +
                       std::to_string(report.sent) + " sent: " + std::to_string(zero) +
                       " returned 0, " + std::to_string(other) + " did not";
    if (other != 0) {
        text += " (";
        bool first = true;
        for (const auto& [code, count] : report.codes) {
            if (code == 0) continue;
            text += (first ? "" : ", ") + NamedResult(code) + " x" + std::to_string(count);
            first = false;
        }
        text += ")";
    }
    sink.Line(text);
    if (report.retry_queue) sink.Line("  retry queue: " + RetryQueueText(*report.retry_queue));
    if (report.delivery) {
        for (const std::string& delivery_line : DeliveryLines(*report.delivery))
            sink.Line(delivery_line);
    }
    if (!report.problem.empty()) sink.Line("  stopped: " + report.problem);
}

void PrintTable(int code, const std::vector<CommandEntry>& entries) {
    OutputSink& sink = OutputSink::Instance();
    if (sink.json()) {
        Json list = Json::array();
        for (const CommandEntry& e : entries) list.push_back({{"id", e.id}, {"name", e.name}});
        sink.Line(Dump({{"command", "table"},
                        {"result", code},
                        {"name", ResultName(code)},
                        {"output", list}}));
        return;
    }
    sink.Line("table: " + ResultText(code, ""));
    for (const CommandEntry& e : entries) {
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s %-8u ", IdText(e.id).c_str(), e.id);
        sink.Line(line + e.name);
    }
}

void PrintInitializeFailure(int code, const std::string& log_path,
                            const std::vector<std::string>& reasons) {
    OutputSink& sink = OutputSink::Instance();
    if (sink.json()) {
        sink.Line(Dump({{"command", "initialize"},
                        {"result", code},
                        {"name", ResultName(code)},
                        {"log", log_path},
                        {"reasons", reasons}}));
        return;
    }
    sink.Line("initialize: " + ResultText(code, reasons.empty() ? "" : reasons.back()));
    if (reasons.empty()) {
        // Without its log the plug-in names what it lacks on standard error.
        if (access(log_path.c_str(), W_OK) != 0)
            sink.Line("  the plug-in could not write its log " + log_path +
                      "; its reasons are on standard error");
        else
            sink.Line("  the plug-in's log " + log_path + " holds no error or warning of this run");
        return;
    }
    sink.Line("  errors and warnings of this run in the plug-in's log " + log_path + ":");
    for (const std::string& reason : reasons) sink.Line("    " + reason);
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
