/*
 * Writes a stderr line for each refused batch until the current one-second window is full, and
 * counts the rest. Callers on all threads share the counters under the mutex; the text is built
 * and printed after it is released, so slow output does not hold up other callers.
 */
#include "ingest/foreign_guid_log.h"

#include <cstdio>

#include "common/text_encoding.h"

namespace lxfb_server {

ForeignGuidLog& ForeignGuidLog::Shared() {
    static ForeignGuidLog log;
    return log;
}

void ForeignGuidLog::Report(const std::string& guid, const std::string& identity,
                            const std::string& owner) {
    uint64_t unlogged = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (now - second_start_ >= std::chrono::seconds(1)) {
            second_start_ = now;
            lines_this_second_ = 0;
        }
        // With 20 lines already out, a refusal only raises the count. If 5 are skipped, the next
        // line that gets through carries "(5 more refused, not logged)" and resets it.
        if (lines_this_second_ == kLinesPerSecond) {
            ++unlogged_;
            return;
        }
        ++lines_this_second_;
        unlogged = unlogged_;
        unlogged_ = 0;
    }
    const std::string more =
        unlogged == 0 ? "" : " (" + std::to_string(unlogged) + " more refused, not logged)";
    // The client is told only that the GUID is not its own; the log says whose.
    std::fprintf(stderr,
                 "lxfb-server: refused a batch for GUID %s from %s: the GUID belongs to %s%s\n",
                 QuoteIfNeeded(guid).c_str(), QuoteText(identity).c_str(), QuoteText(owner).c_str(),
                 more.c_str());
}

}  // namespace lxfb_server
