#ifndef OBRIX_HOST_PLUGIN_LOG_H
#define OBRIX_HOST_PLUGIN_LOG_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace obrix_host {

// Where the plug-in writes its debug log: under the product root
// (LUMORANDIX_ROOT), at the place the plug-in fixes.
std::string PluginLogPath();

// One line of the log, "2026-12-22T15:39:02.123Z [pid:tid] LEVEL module: text".
struct PluginLogLine {
    long pid = 0;
    long tid = 0;
    int level = 0;     // 0..7, the syslog severities (3 error, 4 warning)
    std::string text;  // after "module: ", e.g. "fbeService end to start service"
};

// False for a line of another layout (a continuation of a multi-line message).
bool ParsePluginLogLine(const std::string& line, PluginLogLine& out);

// Follows the log as the plug-in (in this process) writes it: the lines of
// this process written since the follower was made, in order, and a wait for
// the next write that wakes on the write itself (inotify), not on a timer.
// Follows a rotation ("<log>.1" gets the old file, a new one is started).
class PluginLogFollower {
public:
    // Remembers where the log ends now; make it before the plug-in is
    // initialized, so that everything of this run is read.
    PluginLogFollower(std::string path, long pid);

    const std::string& path() const { return path_; }
    // Appends the complete lines of this process written since the last call.
    void ReadNew(std::vector<PluginLogLine>& lines);
    // Waits until something in the log's folder changes or `deadline` passes;
    // false when the log cannot be watched (then nothing can be waited for).
    bool WaitForWrites(std::chrono::steady_clock::time_point deadline);

private:
    bool Watch();
    bool OpenCurrent();
    void ReadAvailable(std::vector<PluginLogLine>& lines);

    std::string path_;
    long pid_;
    ino_t start_inode_ = 0;  // the file as it was when the follower was made
    off_t start_size_ = 0;
    bool started_ = false;  // the start position has been taken care of
    lx::UniqueFd file_;
    ino_t file_inode_ = 0;
    lx::UniqueFd inotify_;
    std::string partial_;  // bytes of a line not yet complete
};

}  // namespace obrix_host

#endif
