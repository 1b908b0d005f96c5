// The retry queue across a shut-down: finalize writes what is still queued
// to kRetryQueueFileName in the engine's working folder, and the next
// start-up puts those records in front of the queue.
//
// Nothing is lost silently on the way:
// - Finalize lets records leave memory only once the file is durably
//   written (temporary file, fsync, rename, fsync of the folder). When that
//   fails they stay queued, so a later start-up in the same process still
//   has them, and a level-3 line says how many could not be kept; they are
//   counted in g_FBEUnkeptCount, since the end of the process loses them.
// - Start-up leaves the file in place while its records are in memory: it
//   goes once each of them has been handed to the engine (or dropped or
//   dead-lettered), or when finalize writes the queue again. A host killed
//   meanwhile finds them again at its next start-up (records delivered
//   before the kill are then delivered a second time: at least once).
// - A damaged file is set aside under a numbered name
//   (kDamagedRetryFilePrefix + 1, 2, ...); at most kKeptDamagedRetryFiles
//   are kept, the oldest removed first with a line. The records read before
//   the damage are written to a fresh retry file.
// Records queued since the last start-up are still lost when the host is
// killed without a finalize.
//
// File format, also that of the dead-letter file: "LXFBRETQ", version and
// record count (32-bit little-endian), then each serialized FbFeedBack
// preceded by its 32-bit little-endian length.
#ifndef LX_FEEDBACK_RETRY_FILE_H
#define LX_FEEDBACK_RETRY_FILE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lum {
namespace obrix {

constexpr const char* kRetryQueueFileName = "retry-queue";
constexpr const char* kDamagedRetryFilePrefix = "retry-queue.damaged.";
constexpr int kKeptDamagedRetryFiles = 5;

// Records a finalize could keep only in memory, since load.
extern std::atomic<uint64_t> g_FBEUnkeptCount;

// The file's bytes for `records` (serialized FbFeedBack), and back.
// decodeRetryFile fills `records` with every record before the first damage
// and answers false when there was damage.
std::string encodeRetryFile(const std::vector<std::string>& records);
bool decodeRetryFile(const std::string& bytes, std::vector<std::string>& records);
// The largest file decodeRetryFile is handed (the queue's bounds).
size_t maxRetryFileSize();

// Finalize: moves every queued record into the retry file (mode 0600).
void saveRetryQueue();
// Start-up: puts the records of the retry file in front of the queue,
// after adding to that file the dead letters a host tool put back
// (DeadLetters.h).
void restoreRetryQueue();
// A record restored from the retry file has left the queue for good; the
// file goes with the last of them.
void savedRecordLeft();

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_RETRY_FILE_H
