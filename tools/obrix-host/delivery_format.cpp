#include "delivery_format.h"

namespace obrix_host {
namespace {

std::string Seconds(long ms) {
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

std::string Records(const FateRun& run) {
    if (run.first == run.last) return "record " + std::to_string(run.first);
    return "records " + std::to_string(run.first) + "-" + std::to_string(run.last);
}

std::string FateText(RecordFate fate, const DeliveryReport& report) {
    switch (fate) {
    case RecordFate::kDelivered:
        return "delivered (the server acknowledged it)";
    case RecordFate::kWaitingInSpool: {
        std::string text = "not yet delivered: waiting in the engine's spool";
        if (!report.last_error.empty()) text += "; last delivery error: " + report.last_error;
        if (report.earlier_pending > 0) {
            text += "; " + std::to_string(report.earlier_pending) +
                    " records of an earlier run go first";
        }
        return text;
    }
    case RecordFate::kInRetryQueue:
        return "not yet delivered: in the plug-in's retry queue (kept for its next start)";
    case RecordFate::kDeadLettered: {
        std::string text = "dead-lettered: the engine kept refusing it";
        if (!report.dead_letter_text.empty()) text += " (" + report.dead_letter_text + ")";
        return text + "; kept in " + report.dead_letter_path;
    }
    case RecordFate::kRefused: {
        std::string text = "refused";
        for (size_t i = 0; i < report.refused_results.size(); ++i) {
            text += (i == 0 ? ": " : ", ") + report.refused_results[i];
        }
        return text;
    }
    case RecordFate::kRefusedByServer:
        return "refused by the server for good; the engine dropped it (see the plug-in's log)";
    case RecordFate::kUnknown:
        return "not yet delivered as far as can be seen: " + report.engine_problem;
    case RecordFate::kDisabled:
        return "not sent: feedback is switched off (obrix-host enable)";
    }
    return "";
}

}  // namespace

std::vector<std::string> DeliveryLines(const DeliveryReport& report) {
    const RecordFates& fates = report.fates;
    uint64_t total = 0;
    for (const uint64_t count : fates.counts) total += count;
    const uint64_t delivered = fates.count(RecordFate::kDelivered);
    std::vector<std::string> lines;
    if (delivered == total) {
        // Quiet on success: one line.
        lines.push_back("  delivery: " +
                        std::string(total == 1 ? "the record was"
                                               : "all " + std::to_string(total) + " records were") +
                        " delivered (the server acknowledged them) after " +
                        Seconds(report.waited_ms));
        return lines;
    }
    uint64_t waiting = 0;
    for (const RecordFate fate :
         {RecordFate::kWaitingInSpool, RecordFate::kInRetryQueue, RecordFate::kUnknown}) {
        waiting += fates.count(fate);
    }
    std::string head =
        "  delivery: " + std::to_string(delivered) + " of " + std::to_string(total) + " delivered";
    if (waiting > 0) head += ", " + std::to_string(waiting) + " not yet delivered";
    const uint64_t refused = total - delivered - waiting;
    if (refused > 0) head += ", " + std::to_string(refused) + " refused, dead-lettered or not sent";
    lines.push_back(head + " (waited " + Seconds(report.waited_ms) + ")");
    for (const FateRun& run : fates.runs) {
        lines.push_back("    " + Records(run) + ": " + FateText(run.fate, report));
    }
    return lines;
}

Json DeliveryJson(const DeliveryReport& report) {
    const RecordFates& fates = report.fates;
    Json records = Json::array();
    for (const FateRun& run : fates.runs) {
        Json entry = {{"first", run.first}, {"last", run.last}, {"state", FateKey(run.fate)}};
        entry["not_yet_delivered"] = NotYetDelivered(run.fate);
        if (run.fate == RecordFate::kWaitingInSpool && !report.last_error.empty()) {
            entry["last_error"] = report.last_error;
        }
        if (run.fate == RecordFate::kDeadLettered) {
            entry["dead_letter_path"] = report.dead_letter_path;
            if (!report.dead_letter_text.empty()) entry["reason"] = report.dead_letter_text;
        }
        if (run.fate == RecordFate::kUnknown) entry["reason"] = report.engine_problem;
        records.push_back(entry);
    }
    Json counts = Json::object();
    for (int i = 0; i < 8; ++i) {
        if (fates.counts[i] > 0) counts[FateKey(static_cast<RecordFate>(i))] = fates.counts[i];
    }
    Json delivery = {{"delivered", fates.count(RecordFate::kDelivered)},
                     {"not_yet_delivered", fates.count(RecordFate::kWaitingInSpool) +
                                               fates.count(RecordFate::kInRetryQueue) +
                                               fates.count(RecordFate::kUnknown)},
                     {"states", counts},
                     {"waited_ms", report.waited_ms},
                     {"records", records}};
    if (!report.last_error.empty()) delivery["last_error"] = report.last_error;
    if (report.earlier_pending > 0) delivery["earlier_pending"] = report.earlier_pending;
    return delivery;
}

}  // namespace obrix_host
