#ifndef OBRIX_HOST_OUTPUT_SINK_H
#define OBRIX_HOST_OUTPUT_SINK_H

#include <mutex>
#include <string>

namespace obrix_host {

// Standard output shared by the main thread, the plug-in's threads
// (notifications) and the signal watcher: whole lines only, never interleaved.
class OutputSink {
public:
    static OutputSink& Instance();

    void set_json(bool json) { json_ = json; }  // set before any thread starts
    bool json() const { return json_; }

    void Line(const std::string& line);
    // A progress bar drawn in place; the next Line() starts on a fresh line.
    void Progress(const std::string& bar);
    void EndProgress();
    void Flush();

private:
    bool json_ = false;
    std::mutex mutex_;  // guards stdout and progress_shown_
    bool progress_shown_ = false;
};

// "2026-12-22T15:39:02.123Z", UTC, now.
std::string TimestampNow();

}  // namespace obrix_host

#endif
