/*
 * Packs a cursor into sealed bytes and unpacks it, reading and replacing the file through
 * SpoolFiles. Writer and reader share one layout: segment, then offset, 8 little-endian bytes
 * each, which sealState wraps and openState checks before either field is used.
 */
#include "spool_cursor.h"

#include "errors.h"
#include "log.h"
#include "sealed_state.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {

const char kCursorName[] = "spool.cursor";

namespace {

constexpr size_t kCursorPayload = 16;

const char* whyUnread(ReadStatus status) {
    switch (status) {
    case ReadStatus::kTooLarge:
        return "is larger than a cursor";
    case ReadStatus::kUnreadable:
        return "is unreadable or not a regular file";
    default:
        return "is damaged";
    }
}

}  // namespace

std::string cursorBytes(const SpoolCursor& cursor) {
    std::string payload;
    putLe64(&payload, cursor.segment);
    putLe64(&payload, cursor.offset);
    return sealState(payload);
}

CursorRead loadCursor(SpoolFiles& files, const std::string& dir, SpoolCursor* out) {
    *out = SpoolCursor();
    std::string bytes;
    // The limit of 64 must stay no smaller than the sealed cursor, or an intact file would be
    // refused as too large.
    const ReadStatus status = files.readSmall(joinPath(dir, kCursorName), 64, &bytes);
    if (status == ReadStatus::kMissing) return CursorRead::kAbsent;
    std::string payload;
    if (status == ReadStatus::kOk && openState(bytes, kCursorPayload, &payload)) {
        out->segment = getLe64(payload.data());
        out->offset = getLe64(payload.data() + 8);
        return CursorRead::kIntact;
    }
    // A kOk status here means the file was read but openState refused it; out still holds segment
    // 0 and offset 0.
    LXFB_LOG(
        kLogError, kErrSpoolCorrupt,
        "spool cursor in %s %s (%zu bytes): every spooled record is read again and may reach the "
        "server twice",
        dir.c_str(),
        status == ReadStatus::kOk ? (bytes.empty() ? "is empty" : "is damaged") : whyUnread(status),
        bytes.size());
    return CursorRead::kDiscarded;
}

int saveCursor(SpoolFiles& files, const std::string& dir, const SpoolCursor& cursor) {
    return files.replace(dir, kCursorName, cursorBytes(cursor));
}

}  // namespace lxfb
