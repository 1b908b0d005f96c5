/*
 * Turns hourly record counts per module into an SVG stacked bar chart with its legend and totals.
 * A first pass over the rows sums each module within the window, and ranking those sums fixes the
 * legend order and colours. A second pass files the same rows into hour slots by legend position,
 * and the drawing stacks each slot from the baseline up. The legend must be complete before the
 * second pass, because its positions are the keys of the stacks.
 */
#include "ops/hourly_chart.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>

#include "ops/html_text.h"

namespace lxfb_server {
namespace {

constexpr int64_t kHourMs = 3600 * 1000;
constexpr double kWidth = 960, kHeight = 300;
constexpr double kLeft = 56, kRight = 12, kTop = 14, kBottom = 34;
constexpr size_t kColoredModules = 7;
const char* const kPalette[kColoredModules] = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759",
                                               "#76b7b2", "#edc948", "#b07aa1"};
const char kOtherColor[] = "#9d9da3";
const char kNoModuleLabel[] = "(no module)";
const char kEmptyModuleLabel[] = "(empty module id)";
const char kOtherLabel[] = "(other modules)";

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string HourLabel(int64_t hour_start_ms) {
    const std::time_t seconds = static_cast<std::time_t>(hour_start_ms / 1000);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[8];
    std::strftime(text, sizeof text, "%H:00", &parts);
    return text;
}

// The smallest 1, 2 or 5 times a power of ten that is at least `value`.
uint64_t NiceCeiling(uint64_t value) {
    // Tries 1, 2, 5, 10, 20, 50 and so on: 37 gives 50, and 0 gives 1.
    uint64_t step = 1;
    for (;;) {
        for (uint64_t factor : {1, 2, 5}) {
            if (step * factor >= value) return step * factor;
        }
        step *= 10;
    }
}

// Both passes over the rows key their lookups by this text, so it must come out the same for the
// same row.
std::string LabelOf(const DashboardSnapshot::HourModule& row) {
    if (!row.module_id) return kNoModuleLabel;
    // A module id sent empty would otherwise leave its swatch without a name.
    return row.module_id->empty() ? kEmptyModuleLabel : *row.module_id;
}

}  // namespace

HourlyChart RenderHourlyChart(const std::vector<DashboardSnapshot::HourModule>& hourly,
                              int64_t now_unix_ms, int hours) {
    HourlyChart chart;
    // At least one slot is needed: the slot width divides by this, and the peak is read from a
    // vector of this length.
    hours = std::max(hours, 1);
    // Integer division drops the part of the hour already gone: 7,500,000 ms becomes 7,200,000.
    // With 3 hours the window then starts at 0, and the current, unfinished hour is its last slot.
    const int64_t last_hour = now_unix_ms / kHourMs * kHourMs;
    const int64_t first_hour = last_hour - (hours - 1) * kHourMs;

    // Modules by their records in the window; past the palette, one "other".
    std::map<std::string, uint64_t> per_module;
    for (const auto& row : hourly) {
        if (row.hour_start_unix_ms < first_hour || row.hour_start_unix_ms > last_hour) continue;
        per_module[LabelOf(row)] += row.records;
        chart.records += row.records;
        if (row.hour_start_unix_ms == last_hour) chart.records_last_hour += row.records;
    }
    std::vector<std::pair<std::string, uint64_t>> ranked(per_module.begin(), per_module.end());
    // The map hands over the labels in sorted order and the stable sort keeps that for equal
    // counts, so ties do not swap colours between renderings.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::map<std::string, std::pair<std::string, std::string>> series;  // label -> (series, color)
    uint64_t other_records = 0;
    for (size_t i = 0; i < ranked.size(); ++i) {
        // With exactly 8 modules the eighth keeps its own name in the grey colour, as a merged
        // entry would stand for it alone. With 9, the last two are merged.
        if (i < kColoredModules || ranked.size() == kColoredModules + 1) {
            const char* color = i < kColoredModules ? kPalette[i] : kOtherColor;
            series[ranked[i].first] = {ranked[i].first, color};
            chart.legend.push_back({ranked[i].first, color, ranked[i].second});
        } else {
            series[ranked[i].first] = {kOtherLabel, kOtherColor};
            other_records += ranked[i].second;
        }
    }
    if (other_records != 0) chart.legend.push_back({kOtherLabel, kOtherColor, other_records});

    // Stacks per hour, in legend order from the bottom up.
    std::vector<std::map<size_t, uint64_t>> stacks(static_cast<size_t>(hours));
    std::vector<uint64_t> totals(static_cast<size_t>(hours), 0);
    for (const auto& row : hourly) {
        // The same window test as in the first pass: a row outside it would give a slot beyond the
        // vectors.
        if (row.hour_start_unix_ms < first_hour || row.hour_start_unix_ms > last_hour) continue;
        const size_t slot = static_cast<size_t>((row.hour_start_unix_ms - first_hour) / kHourMs);
        const std::string& name = series[LabelOf(row)].first;
        size_t position = 0;
        while (chart.legend[position].label != name) ++position;
        // Adds rather than assigns, since several merged modules can share one position in the
        // same hour.
        stacks[slot][position] += row.records;
        totals[slot] += row.records;
    }
    const uint64_t peak = *std::max_element(totals.begin(), totals.end());
    // The floor of 4 makes the scale reach at least 5, so the five grid labels differ even when
    // the window is empty; a top of 1 would label four of them 0.
    const uint64_t top = NiceCeiling(std::max<uint64_t>(peak, 4));

    const double plot_width = kWidth - kLeft - kRight;
    const double plot_height = kHeight - kTop - kBottom;
    const double slot_width = plot_width / hours;
    const double bar_width = slot_width * 0.72;
    std::string svg = "<svg class=\"chart\" viewBox=\"0 0 " + Number(kWidth) + " " +
                      Number(kHeight) +
                      "\" role=\"img\" aria-label=\"Records per hour and module, last " +
                      std::to_string(hours) + " hours\" xmlns=\"http://www.w3.org/2000/svg\">";
    for (int tick = 0; tick <= 4; ++tick) {
        const uint64_t value = top * static_cast<uint64_t>(tick) / 4;
        const double y = kTop + plot_height - plot_height * tick / 4;
        svg += "<line class=\"grid\" x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kWidth - kRight) +
               "\" y1=\"" + Number(y) + "\" y2=\"" + Number(y) + "\"/>";
        svg += "<text class=\"axis\" x=\"" + Number(kLeft - 8) + "\" y=\"" + Number(y + 4) +
               "\" text-anchor=\"end\">" + GroupedNumber(value) + "</text>";
    }
    for (int slot = 0; slot < hours; ++slot) {
        const int64_t hour = first_hour + slot * kHourMs;
        const double x = kLeft + slot * slot_width + (slot_width - bar_width) / 2;
        // SVG's y grows downwards, so each segment first moves y up by its height and is drawn
        // from there. On the 252-unit plot, 25 records under a top of 50 are 126 high, from y 140
        // to the baseline at 266.
        double y = kTop + plot_height;
        for (const auto& [position, records] : stacks[static_cast<size_t>(slot)]) {
            const double height =
                plot_height * static_cast<double>(records) / static_cast<double>(top);
            y -= height;
            const ChartLegendEntry& entry = chart.legend[position];
            // Labels can be module ids taken from the records, so they are escaped in the
            // attribute and in the title; colours come from the constants above.
            svg += "<rect class=\"bar\" x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" +
                   Number(bar_width) + "\" height=\"" + Number(height) + "\" fill=\"" +
                   entry.color + "\" data-module=\"" + HtmlEscape(entry.label) + "\" data-hour=\"" +
                   std::to_string(hour) + "\" data-records=\"" + std::to_string(records) +
                   "\"><title>" + HourLabel(hour) + " UTC \xC2\xB7 " + HtmlEscape(entry.label) +
                   ": " + GroupedNumber(records) + " records</title></rect>";
        }
        // Counts back from the newest slot, so "now" is labelled whatever the number of hours:
        // with 24, slots 23, 20, 17 down to 2.
        const bool labelled = slot == hours - 1 || (hours - 1 - slot) % 3 == 0;
        if (labelled) {
            svg += "<text class=\"axis\" x=\"" + Number(x + bar_width / 2) + "\" y=\"" +
                   Number(kHeight - kBottom + 18) + "\" text-anchor=\"middle\">" +
                   (slot == hours - 1 ? std::string("now") : HourLabel(hour)) + "</text>";
        }
    }
    svg += "<line class=\"baseline\" x1=\"" + Number(kLeft) + "\" x2=\"" + Number(kWidth - kRight) +
           "\" y1=\"" + Number(kTop + plot_height) + "\" y2=\"" + Number(kTop + plot_height) +
           "\"/>";
    if (chart.records == 0) {
        svg += "<text class=\"empty\" x=\"" + Number(kLeft + plot_width / 2) + "\" y=\"" +
               Number(kTop + plot_height / 2) +
               "\" text-anchor=\"middle\">No records in the last " + std::to_string(hours) +
               " hours</text>";
    }
    chart.svg = svg + "</svg>";
    return chart;
}

}  // namespace lxfb_server
