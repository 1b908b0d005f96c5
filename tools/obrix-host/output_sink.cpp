#include "output_sink.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace obrix_host {

OutputSink& OutputSink::Instance() {
    static OutputSink sink;
    return sink;
}

void OutputSink::Line(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_shown_) std::fputs("\r\033[K", stdout);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    progress_shown_ = false;
}

void OutputSink::Progress(const std::string& bar) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(stdout, "\r%s", bar.c_str());
    std::fflush(stdout);
    progress_shown_ = true;
}

void OutputSink::EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (progress_shown_) std::fputc('\n', stdout);
    progress_shown_ = false;
}

void OutputSink::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::fflush(stdout);
}

std::string TimestampNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const long ms =
        static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[48];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    std::snprintf(text + length, sizeof text - length, ".%03ldZ", ms);
    return text;
}

}  // namespace obrix_host
