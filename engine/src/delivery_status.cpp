#include "delivery_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "UniqueFd.h"
#include "file_io.h"

namespace lxfb {
namespace {

constexpr std::chrono::milliseconds kMinInterval(50);

uint64_t unixMsNow() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

// One line per value: an error text from the network stack never breaks the format.
std::string oneLine(const std::string& text) {
    std::string out = text.substr(0, 300);
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// Atomic for readers (rename), not durable: a status lost to a power cut is
// rewritten by the next run, and an fsync per update would cost the upload
// thread more than the update is worth.
bool replaceFile(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string target = joinPath(dir, name);
    const std::string temporary = target + ".tmp";
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return false;
    {
        lx::UniqueFd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd || !writeAll(fd.get(), bytes.data(), bytes.size())) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

std::string formatDeliveryStatus(const DeliveryFigures& f, uint64_t updatedUnixMs) {
    char line[512];
    std::string out = "lxfb-delivery-status 1\n";
    std::snprintf(line, sizeof line,
                  "stream %016" PRIx64 "\nupdated-unix-ms %" PRIu64 "\nstate %s\naccepted %" PRIu64
                  "\ndelivered %" PRIu64 "\nrefused %" PRIu64 "\nearlier-pending %" PRIu64 "\n",
                  f.stream, updatedUnixMs, f.running ? "running" : "stopped", f.accepted,
                  f.delivered, f.refused, f.earlierPending);
    out += line;
    if (!f.lastError.empty()) {
        std::snprintf(line, sizeof line, "last-error-unix-ms %" PRIu64 "\nlast-error %s\n",
                      f.lastErrorUnixMs, oneLine(f.lastError).c_str());
        out += line;
    }
    for (const RefusedRange& range : f.refusedRanges) {
        std::snprintf(line, sizeof line, "refused-range %" PRIu64 " %" PRIu64 " %ld\n", range.first,
                      range.last, range.httpStatus);
        out += line;
    }
    return out;
}

DeliveryStatus::DeliveryStatus(std::string dir, uint64_t stream) : dir_(std::move(dir)) {
    figures_.stream = stream;
}

void DeliveryStatus::recordsLeft(uint64_t count, bool delivered, long httpStatus) {
    if (count == 0) return;
    if (delivered) {
        figures_.delivered += count;
        figures_.lastError.clear();
    } else {
        const uint64_t first = figures_.delivered + figures_.refused + 1;
        figures_.refused += count;
        figures_.refusedRanges.push_back({first, first + count - 1, httpStatus});
        if (figures_.refusedRanges.size() > kKeptRefusedRanges) figures_.refusedRanges.pop_front();
    }
    dirty_ = true;
}

void DeliveryStatus::attemptFailed(const std::string& why) {
    figures_.lastError = why;
    figures_.lastErrorUnixMs = unixMsNow();
    dirty_ = true;
}

void DeliveryStatus::publish(Clock::time_point now, bool force, Clock::time_point* callAgainBy) {
    *callAgainBy = Clock::time_point::max();
    if (!dirty_ || dir_.empty()) return;
    if (!force && now < lastWrite_ + kMinInterval) {
        *callAgainBy = lastWrite_ + kMinInterval;
        return;
    }
    // A failed write is tried again at the next change; the status is advice.
    if (replaceFile(dir_, kDeliveryStatusName, formatDeliveryStatus(figures_, unixMsNow())))
        dirty_ = false;
    lastWrite_ = now;
}

}  // namespace lxfb
