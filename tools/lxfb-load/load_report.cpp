/*
 * Turns a finished run into one report on standard output, either a single line of JSON or a few
 * lines of text. Both forms draw on the same figures, worked out first: the sorted latencies, the
 * elapsed time, the throughput and the number of attempts. The totals must already be merged from
 * the workers, because nothing is collected here, and their latency list is left sorted. Results
 * of the exactly-once check are added when there are some.
 */
#include "load_report.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

namespace lxfb_load {
namespace {

using Json = nlohmann::ordered_json;

// The value below which `fraction` of the sorted latencies lie, in ms.
double PercentileMs(const std::vector<uint32_t>& sorted, double fraction) {
    // Without this, size() - 1 below would wrap around and the index would run past an empty
    // vector.
    if (sorted.empty()) return 0;
    // The index is the fraction of the count, rounded down: 10 latencies at 0.50 give index 5, the
    // sixth smallest. The min() keeps a fraction of 1.0 on the last element.
    const size_t at = std::min(sorted.size() - 1,
                               static_cast<size_t>(fraction * static_cast<double>(sorted.size())));
    // Microseconds to milliseconds, so 1500 is shown as 1.5.
    return sorted[at] / 1000.0;
}

// Status 0 is the worker's mark for an attempt without an HTTP answer, not a real code.
std::string StatusName(long status) { return status == 0 ? "no answer" : std::to_string(status); }

}  // namespace

// `totals` is not const because its latencies are sorted in place rather than copied. `run`
// supplies only the start time.
void PrintReport(const LoadOptions& options, const LoadRun& run, WorkerTotals& totals,
                 const std::optional<CheckResult>& check) {
    // PercentileMs needs this order, and so does the use of back() as the maximum.
    std::sort(totals.latencies_us.begin(), totals.latencies_us.end());
    const auto& latencies = totals.latencies_us;
    // Time stops at the last delivery, so retries that failed after it do not lower the
    // throughput. A default time point means nothing was delivered; the time up to now is used
    // then.
    const Clock::time_point end =
        totals.last_delivery == Clock::time_point{} ? Clock::now() : totals.last_delivery;
    const double seconds = std::chrono::duration<double>(end - run.started()).count();
    const double per_second = seconds > 0 ? totals.records_delivered / seconds : 0;
    uint64_t attempts = 0;
    // Each attempt is counted under exactly one status, 0 included, so the sum is the number of
    // requests tried.
    for (const auto& entry : totals.answers) attempts += entry.second;

    if (options.json) {
        Json answers = Json::object();
        for (const auto& [status, count] : totals.answers) {
            // JSON keys must be strings. The map is sorted by status, so "no_answer" comes first
            // if it occurs.
            answers[status == 0 ? "no_answer" : std::to_string(status)] = count;
        }
        Json report = {
            {"guid_prefix", options.guid_prefix},
            {"machines", options.machines},
            {"connections", options.connections},
            {"records_delivered", totals.records_delivered},
            {"batches_delivered", totals.batches_delivered},
            {"seconds", seconds},
            {"records_per_second", per_second},
            {"attempts", attempts},
            {"retries", totals.retries},
            {"duplicates_reported", totals.duplicates_reported},
            {"records_dropped", totals.records_dropped},
            {"records_undelivered", totals.records_undelivered},
            {"latency_ms",
             {{"p50", PercentileMs(latencies, 0.50)},
              {"p90", PercentileMs(latencies, 0.90)},
              {"p99", PercentileMs(latencies, 0.99)},
              {"max", latencies.empty() ? 0.0 : latencies.back() / 1000.0}}},
            {"answers", answers},
        };
        // With no check the key is left out, so a reader can tell "not checked" from "failed".
        if (check) {
            report["check"] = {{"ok", check->ok},
                               {"machines", check->machines_checked},
                               {"stored_records", check->stored_records},
                               {"problems", check->problem_count},
                               {"first_problems", check->problems}};
        }
        // dump() without an indent keeps the report on one line.
        std::cout << report.dump() << std::endl;
        return;
    }
    std::printf("machines %llu (GUIDs %s-...), %d connections, %d records per batch\n",
                static_cast<unsigned long long>(options.machines), options.guid_prefix.c_str(),
                options.connections, options.batch_records);
    std::printf("delivered %llu records in %llu batches in %.2f s: %.0f records/s\n",
                static_cast<unsigned long long>(totals.records_delivered),
                static_cast<unsigned long long>(totals.batches_delivered), seconds, per_second);
    std::printf("request latency p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                PercentileMs(latencies, 0.50), PercentileMs(latencies, 0.90),
                PercentileMs(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back() / 1000.0);
    // This line is put together piece by piece; its newline is the first character of the next
    // printf.
    std::printf("answers:");
    for (const auto& [status, count] : totals.answers) {
        std::printf(" %s: %llu", StatusName(status).c_str(),
                    static_cast<unsigned long long>(count));
    }
    std::printf("\nretries %llu, duplicates reported %llu, dropped %llu, undelivered %llu\n",
                static_cast<unsigned long long>(totals.retries),
                static_cast<unsigned long long>(totals.duplicates_reported),
                static_cast<unsigned long long>(totals.records_dropped),
                static_cast<unsigned long long>(totals.records_undelivered));
    if (check) {
        std::printf("exactly-once check: %s (%llu machines, %llu records stored, %llu problems)\n",
                    check->ok ? "passed" : "FAILED",
                    static_cast<unsigned long long>(check->machines_checked),
                    static_cast<unsigned long long>(check->stored_records),
                    static_cast<unsigned long long>(check->problem_count));
        for (const std::string& problem : check->problems) std::printf("  %s\n", problem.c_str());
    }
    std::fflush(stdout);
}

}  // namespace lxfb_load
