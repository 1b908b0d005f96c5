#ifndef LXFB_SERVER_RECORD_IDENTITY_H
#define LXFB_SERVER_RECORD_IDENTITY_H

#include <cstdint>

#include "lxfb_upload.pb.h"

namespace lxfb_server {

constexpr int64_t kDayMs = 24 * 3600 * 1000;
// 9999-12-31 in days since 1970: later acceptance times are not dates.
constexpr int64_t kLastDay = 2932896;

// The stream a record was numbered in; 0 (no stream) for engines that send
// none, which keeps the (GUID, sequence) identity they were built for.
inline uint64_t StreamOf(const lxfb::upload::Record& record) {
    return record.has_stream_id() ? record.stream_id() : 0;
}

// The day a record belongs to, in days since 1970 (UTC): the day its engine
// accepted it, which every resend carries unchanged, so a record and its
// resends always meet in one partition. 0 for a record without a usable
// acceptance time: such records share one undated day.
inline int32_t RecordDay(const lxfb::upload::Record& record) {
    if (!record.has_accepted_unix_ms()) return 0;
    const uint64_t day = record.accepted_unix_ms() / static_cast<uint64_t>(kDayMs);
    return day >= 1 && day <= static_cast<uint64_t>(kLastDay) ? static_cast<int32_t>(day) : 0;
}

}  // namespace lxfb_server

#endif
