// The log library's one writer thread and the bounded ring of lines it
// drains, shared by every handle of the process.
//
// A caller only formats its line and copies it into the ring: it claims room
// with one compare-and-swap on the ring's head and takes no lock, makes no
// memory allocation and no system call in the common case (a futex only when
// it has to wake the idle writer, when the ring is full, or when it waits for
// its line). The writer takes everything queued at once and appends it, per
// file, with writev(2). Lines keep the order in which they claimed their
// room, so a thread's own lines keep theirs. A full ring makes callers wait;
// nothing is dropped. A process that crashes loses at most the lines in the
// ring (kRingBytes) that were not written yet; lines of level 3 and below,
// and everything before a handle's release, are written before the caller
// goes on.
//
// The thread starts with the first line and stops, joined, when the last
// handle is released and when the library is unloaded, so nothing of the
// library runs once its users are gone. A forked child writes its lines on
// the caller's thread, as after unloading; lines the parent had queued are
// the parent's to write.
#ifndef LX_LOG_WRITER_H
#define LX_LOG_WRITER_H

#include <cstddef>
#include <string>

namespace lx {

class LogFile;

namespace LogWriter {

// What the ring holds at most, in line bytes with their headers and the
// room a line skips at the end of the buffer (a line is at most 64 KiB).
constexpr size_t kRingBytes = 256 * 1024;

// Counts a handle that may queue lines.
void Retain();
// Drops one; once none is left, the thread is stopped and joined.
void Release();

// Copies `line` into the ring for `file`, waiting while the ring is full. With `flush` it
// also waits until the line is written. The line's length, or -1 when a
// flushed line could not be written.
long Write(LogFile* file, const std::string& line, bool flush);

// Waits until every line queued so far is written.
void Flush();

// For the library's unloading: writes what is queued and stops the thread
// for good; later lines are written on their caller's thread.
void Shutdown();

}  // namespace LogWriter
}  // namespace lx

#endif  // LX_LOG_WRITER_H
