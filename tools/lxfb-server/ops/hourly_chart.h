#ifndef LXFB_SERVER_HOURLY_CHART_H
#define LXFB_SERVER_HOURLY_CHART_H

#include <cstdint>
#include <string>
#include <vector>

#include "store/record_store.h"

namespace lxfb_server {

struct ChartLegendEntry {
    std::string label;  // the module, "(no module)" or "(other modules)"
    std::string color;
    uint64_t records;
};

struct HourlyChart {
    std::string svg;                       // inline SVG, no scripts or outside resources
    std::vector<ChartLegendEntry> legend;  // most records first
    uint64_t records = 0;                  // in the whole window
    uint64_t records_last_hour = 0;
};

// Records per hour and module over the `hours` hours up to `now_unix_ms`
// (UTC), as stacked bars. Each bar segment is a <rect class="bar"> with
// data-module, data-hour (its hour's start, Unix ms) and data-records.
HourlyChart RenderHourlyChart(const std::vector<DashboardSnapshot::HourModule>& hourly,
                              int64_t now_unix_ms, int hours);

}  // namespace lxfb_server

#endif
