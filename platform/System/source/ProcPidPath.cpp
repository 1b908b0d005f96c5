/*
 * Answers a process's executable path by reading its /proc/<pid>/exe link.
 */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libproc.h"

int proc_pidpath(int pid, void* buffer, uint32_t buffersize) {
    if (pid <= 0 || !buffer || buffersize == 0) return 0;
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char target[PROC_PIDPATHINFO_MAXSIZE + 1];
    const ssize_t n = readlink(link.c_str(), target, sizeof target);
    // A full buffer means the path may have been cut.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return 0;
    // The terminator needs room too: a path of 10 bytes needs a buffer of 11.
    if (static_cast<uint64_t>(n) + 1 > buffersize) {
        errno = ENOMEM;
        return 0;
    }
    memcpy(buffer, target, static_cast<size_t>(n));
    // readlink does not terminate what it writes, so the NUL is added here.
    static_cast<char*>(buffer)[n] = '\0';
    return static_cast<int>(n);
}
