/*
 * Reads this process's figures from /proc and its resource limits and turns them into Prometheus
 * families built by hand, outside a registry. The values are gathered afresh on each call, with no
 * state kept in between. ParseProcessStat takes its text and unit factors as arguments and opens
 * no file, so it works on any sample line. A source that cannot be read costs the families drawn
 * from it and leaves the others in place.
 */
#include "ops/process_metrics.h"

#include <dirent.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <libpq-fe.h>

#include "lxfb_version.h"

namespace lxfb_server {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// ClientMetric has a separate member for each metric type, and the serializer reads the one that
// matches the family's type, so the value has to go into that one.
MetricFamily Family(const std::string& name, const std::string& help, MetricType type,
                    double value) {
    ClientMetric metric;
    if (type == MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    return {name, help, type, {metric}};
}

bool ReadWhole(const char* path, std::string& text) {
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream out;
    // Streams to the end of the file instead of asking for its size first, since files under /proc
    // report a size of 0. An empty file still counts as read and gives "".
    out << in.rdbuf();
    text = out.str();
    return true;
}

// btime of /proc/stat: when the system booted, in seconds since 1970.
bool BootTime(double& seconds) {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") return static_cast<bool>(in >> seconds);
        // Skips the rest of the line, up to 1048576 characters, so that the next word read is
        // again the first of a line. Some lines of this file are very long.
        in.ignore(1 << 20, '\n');
    }
    return false;
}

bool OpenDescriptors(double& count) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return false;
    long entries = 0;
    while (const dirent* entry = readdir(dir)) {
        // Leaves out "." and "..", which are not descriptors.
        if (entry->d_name[0] != '.') ++entries;
    }
    closedir(dir);
    count = static_cast<double>(entries - 1);  // not the one reading the folder
    return true;
}

std::string PostgresVersion() {
    const int version = PQlibVersion();  // 150004 for 15.4
    return std::to_string(version / 10000) + "." + std::to_string(version % 10000);
}

}  // namespace

bool ParseProcessStat(const std::string& stat, double boot_time_s, long ticks_per_second,
                      long page_bytes, ProcessStat& out) {
    // The command name in parentheses may hold spaces and ')'; the fields
    // after its last ')' are plain numbers, the state being field 3.
    const size_t name_end = stat.rfind(')');
    // The tick rate is a divisor below, and sysconf returns -1 when it fails, so anything not
    // positive is refused here.
    if (name_end == std::string::npos || ticks_per_second <= 0) return false;
    std::istringstream fields(stat.substr(name_end + 1));
    std::vector<std::string> field;
    std::string value;
    while (fields >> value) field.push_back(value);
    // field[0] is field 3 (state): field N of proc(5) is field[N - 3].
    if (field.size() < 22) return false;
    // std::stod throws on a field that is not a number or is out of range. `out` may then be
    // partly filled, so callers must not use it after false.
    try {
        const double ticks = static_cast<double>(ticks_per_second);
        // User plus system time. With 100 ticks per second, 250 and 50 ticks give 3 seconds.
        out.cpu_seconds = (std::stod(field[14 - 3]) + std::stod(field[15 - 3])) / ticks;
        // The start is counted in ticks since boot: boot time 1000 and 5000 ticks at 100 per
        // second give 1050.
        out.start_time_seconds = boot_time_s + std::stod(field[22 - 3]) / ticks;
        out.virtual_bytes = std::stod(field[23 - 3]);
        out.resident_bytes = std::stod(field[24 - 3]) * static_cast<double>(page_bytes);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

std::vector<MetricFamily> CollectProcessMetrics() {
    std::vector<MetricFamily> families;
    std::string stat;
    double boot_time = 0;
    ProcessStat parsed;
    // The four families below share this one parse, so they appear or are missing together. The
    // order matters: the parse needs the text and boot time read before it.
    if (ReadWhole("/proc/self/stat", stat) && BootTime(boot_time) &&
        ParseProcessStat(stat, boot_time, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), parsed)) {
        families.push_back(Family("process_cpu_seconds_total",
                                  "Total user and system CPU time spent in seconds.",
                                  MetricType::Counter, parsed.cpu_seconds));
        families.push_back(Family("process_resident_memory_bytes", "Resident memory size in bytes.",
                                  MetricType::Gauge, parsed.resident_bytes));
        families.push_back(Family("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                                  MetricType::Gauge, parsed.virtual_bytes));
        families.push_back(Family("process_start_time_seconds",
                                  "Start time of the process since unix epoch in seconds.",
                                  MetricType::Gauge, parsed.start_time_seconds));
    }
    double open = 0;
    if (OpenDescriptors(open)) {
        families.push_back(Family("process_open_fds", "Number of open file descriptors.",
                                  MetricType::Gauge, open));
    }
    rlimit limit{};
    // An unlimited soft limit has no meaningful number, so the family is left out.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        families.push_back(Family("process_max_fds", "Maximum number of open file descriptors.",
                                  MetricType::Gauge, static_cast<double>(limit.rlim_cur)));
    }
    return families;
}

MetricFamily BuildInfo() {
    ClientMetric metric;
    // The information is in the labels; the constant 1 lets queries join them onto other series by
    // multiplication.
    metric.gauge.value = 1;
    metric.label = {{"version", LXFB_VERSION},
                    {"openssl", OpenSSL_version(OPENSSL_VERSION_STRING)},
                    {"sqlite", sqlite3_libversion()},
                    {"libpq", PostgresVersion()}};
    return {"lxfb_build_info",
            "The server's version and those of its libraries; always 1.",
            MetricType::Gauge,
            {metric}};
}

}  // namespace lxfb_server
