#ifndef LXFB_SERVER_PROCESS_METRICS_H
#define LXFB_SERVER_PROCESS_METRICS_H

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

namespace lxfb_server {

// What a scrape of this process shows besides the server's own counters.

// The standard process_* families of a Prometheus client (CPU seconds,
// resident and virtual memory, open and allowed descriptors, start time),
// read from /proc at this moment; a family whose source cannot be read is
// left out.
std::vector<prometheus::MetricFamily> CollectProcessMetrics();

// lxfb_build_info: always 1, with the version of the server and of the
// libraries it runs on as labels.
prometheus::MetricFamily BuildInfo();

// The figures /proc/self/stat holds, in the units the metrics use.
struct ProcessStat {
    double cpu_seconds = 0;
    double virtual_bytes = 0;
    double resident_bytes = 0;
    double start_time_seconds = 0;  // since 1970
};

// Parses the text of /proc/self/stat; `boot_time_s` (btime of /proc/stat),
// `ticks_per_second` and `page_bytes` turn its fields into those units.
// False when the text is not such a line.
bool ParseProcessStat(const std::string& stat, double boot_time_s, long ticks_per_second,
                      long page_bytes, ProcessStat& out);

}  // namespace lxfb_server

#endif
