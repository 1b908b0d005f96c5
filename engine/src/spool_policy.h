// The committer's policy: when it syncs, writes the cursor and pre-faults.
//
// - Sync window: the appends and acknowledgements of one commit window
//   (SpoolLimits::commitWindow) share one pass; a pass writes the committed
//   prefix of every live segment from its staging image to its file and
//   syncs them (or msyncs an unstaged segment), so a record reaches the disk
//   within a window of its acceptance. A pass that wrote kEagerPassBytes or
//   more, or a segment filled, starts the next pass at once: under load the
//   committer writes back to back, each pass taking what came during the
//   last one. Staged files are written at every pass (and their writeback
//   started) but synced in rounds, at most once every kSyncRound (never
//   less often than once a window), all files written since the last round
//   together with one folder sync: a sync per file written would cost a
//   journal commit each.
// - Cursor cadence: at most one cursor replacement a commit window, only
//   when the acknowledged position moved, and right after a sync round (its
//   own syncs then find little segment data still to write first).
//   Segments wholly before the durable cursor, and wholly synced, go: their
//   images at once, their files on the deleter thread.
// - Segments ahead: kSegmentsAhead prepared segments are kept beyond the
//   active one (made by the open itself at a start), by kPreparers threads,
//   so that no appender waits for a file to be made unless it outruns them
//   all. A staged 4 MiB segment (file allocated, image allocated, mapped and
//   made present) takes one thread about 2 ms; an unstaged one about 6 ms,
//   half of it waiting for the header's sync. The threads publish their
//   segments in number order.
// - Pre-faulting: a staging image is made present whole when it is made and
//   stays so (memory files are never written back). A shared file mapping
//   is populated read-only and pages written back are write-protected
//   again, so the first store into each page would fault on the caller's
//   thread (inside the append lock when that store is a frame's length):
//   for an unstaged segment the committer makes the pages ahead of the
//   appends writable.
#pragma once

#include <chrono>
#include <cstddef>

namespace lxfb {

constexpr size_t kWritableAhead = 4u << 20;
constexpr size_t kEagerPassBytes = 1u << 20;
constexpr std::chrono::milliseconds kSyncRound{20};
constexpr size_t kSegmentsAhead = 3;
constexpr size_t kPreparers = 2;

}  // namespace lxfb
