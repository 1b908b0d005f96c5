/*
 * Renders the hourly chart and the status page from fixed data and searches the resulting SVG and
 * HTML text. A shared snapshot holds hours inside and outside the window, a missing module, and
 * names with markup characters, so one set of data covers counting, labelling and escaping. Times
 * are computed from a fixed present moment, which keeps the results independent of the clock.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "ops/hourly_chart.h"
#include "ops/status_page.h"

namespace lxfb_server {
namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kNow = 1798115942123;
constexpr int64_t kThisHour = kNow / kHour * kHour;

DashboardSnapshot Snapshot() {
    DashboardSnapshot snapshot;
    // Inside a window of 24 hours the counts are 40 + 10 + 30 + 20 = 100. The oldest hour still
    // shown is 23 hours back, because the current hour is one of the 24.
    snapshot.hourly = {
        {kThisHour - 30 * kHour, std::string("too-old"), 99},  // outside the window
        {kThisHour - 23 * kHour, std::string("scan"), 40},
        {kThisHour - 2 * kHour, std::string("scan"), 10},
        {kThisHour - 2 * kHour, std::nullopt, 30},
        {kThisHour, std::string("<b>update</b>"), 20},
    };
    snapshot.newest_machines = {{"guid-<1>", kNow - 5000, 12, "CN=host \"7\""}};
    snapshot.total_records = 200;
    snapshot.distinct_guids = 3;
    return snapshot;
}

TEST(HourlyChart, DrawsEachHourAndModuleInProportion) {
    const HourlyChart chart = RenderHourlyChart(Snapshot().hourly, kNow, 24);
    EXPECT_EQ(chart.records, 100u);
    EXPECT_EQ(chart.records_last_hour, 20u);
    ASSERT_EQ(chart.legend.size(), 3u);
    // The legend starts with the module that has the most records: scan has 40 + 10 = 50, ahead of
    // 30 without a module and 20 for the update module.
    EXPECT_EQ(chart.legend[0].label, "scan");
    EXPECT_EQ(chart.legend[0].records, 50u);
    // The groups capture height, module, hour and records. The raw string needs its own delimiter
    // because the pattern itself contains a parenthesis followed by a quote.
    const std::regex bar(
        R"re(<rect class="bar" x="[0-9.]+" y="[0-9.]+" width="[0-9.]+" height="([0-9.]+)" fill="#[0-9a-f]+" data-module="([^"]*)" data-hour="([0-9]+)" data-records="([0-9]+)">)re");
    std::map<std::string, uint64_t> per_module;
    double height_per_record = 0;
    int bars = 0;
    for (auto it = std::sregex_iterator(chart.svg.begin(), chart.svg.end(), bar);
         it != std::sregex_iterator(); ++it, ++bars) {
        const double height = std::stod((*it)[1]);
        const uint64_t records = std::stoull((*it)[4]);
        per_module[(*it)[2]] += records;
        const int64_t hour = std::stoll((*it)[3]);
        EXPECT_GE(hour, kThisHour - 23 * kHour);
        EXPECT_LE(hour, kThisHour);
        // The first bar sets the scale and the others must match it, so the test does not depend
        // on the chart's size in pixels. The tolerance leaves room for rounded coordinates.
        if (height_per_record == 0) height_per_record = height / records;
        EXPECT_NEAR(height / records, height_per_record, 0.01);
    }
    EXPECT_EQ(bars, 4);
    EXPECT_EQ(per_module["scan"], 50u);
    EXPECT_EQ(per_module["(no module)"], 30u);
    // The key is in its escaped form because it was read from the SVG text.
    EXPECT_EQ(per_module["&lt;b&gt;update&lt;/b&gt;"], 20u);
    EXPECT_EQ(chart.svg.find("<b>"), std::string::npos);
}

TEST(HourlyChart, MergesModulesPastThePaletteAndSaysWhenEmpty) {
    std::vector<DashboardSnapshot::HourModule> hourly;
    // The counts run from 100 for m0 down to 91 for m9. Seven modules keep their own entry, and
    // the last three, 93 + 92 + 91 = 276, share the eighth.
    for (int i = 0; i < 10; ++i) hourly.push_back({kThisHour, "m" + std::to_string(i), 100u - i});
    const HourlyChart chart = RenderHourlyChart(hourly, kNow, 24);
    ASSERT_EQ(chart.legend.size(), 8u);
    EXPECT_EQ(chart.legend.back().label, "(other modules)");
    EXPECT_EQ(chart.legend.back().records, 93u + 92u + 91u);

    const HourlyChart empty = RenderHourlyChart({}, kNow, 24);
    EXPECT_NE(empty.svg.find("No records in the last 24 hours"), std::string::npos);
}

TEST(HourlyChart, NamesAMissingAndAnEmptyModuleIdEachInTheLegend) {
    const HourlyChart chart = RenderHourlyChart(
        {{kThisHour, std::string(""), 5}, {kThisHour, std::nullopt, 3}}, kNow, 24);
    // An absent id and an empty one are different values and must not be merged or shown as a
    // blank label.
    ASSERT_EQ(chart.legend.size(), 2u);
    EXPECT_EQ(chart.legend[0].label, "(empty module id)");
    EXPECT_EQ(chart.legend[1].label, "(no module)");
    EXPECT_EQ(chart.svg.find("data-module=\"\""), std::string::npos);
}

TEST(StatusPage, SaysWhenClientsWithoutCertificatesAreServed) {
    StatusPageData data;
    data.now_unix_ms = kNow;
    data.started_unix_ms = kNow;
    data.store_ok = true;
    EXPECT_EQ(RenderStatusPage(data).find("anonymous clients admitted"), std::string::npos);
    data.anonymous_clients = true;
    EXPECT_NE(RenderStatusPage(data).find("anonymous clients admitted"), std::string::npos);
}

TEST(StatusPage, IsOneSelfContainedDocumentWithEscapedText) {
    StatusPageData data;
    data.now_unix_ms = kNow;
    data.started_unix_ms = kNow - 2 * kHour;
    data.store_ok = true;
    data.snapshot = Snapshot();
    // The sum 40 + 2 + 1 is the 43 looked for below in "of 43", while ">3<" comes from the number
    // of distinct machines.
    data.answers = {{200, 40}, {400, 2}, {503, 1}};
    data.recent_errors = {{kNow - 1000, "192.0.2.7:5000", 400, "body is not <gzip>", "g&1"}};
    const std::string page = RenderStatusPage(data);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    // Any of these would make the browser fetch something else or run a script.
    for (const char* outside : {"<script", "src=", "@import", "url(", "<link"}) {
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    }
    for (const char* shown : {"guid-&lt;1&gt;", "CN=host &quot;7&quot;", "body is not &lt;gzip&gt;",
                              "(g&amp;1)", "database answers", ">3<", "of 43"}) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
    // The snapshot stays filled in on purpose: its figures, machine list and chart must vanish
    // once the store is marked as unreadable.
    data.store_ok = false;
    data.store_error = "disk I/O error";
    const std::string unreadable = RenderStatusPage(data);
    EXPECT_NE(unreadable.find("database: disk I/O error"), std::string::npos);
    // What could not be read is unknown, never a count of 0 (or a stale one).
    for (const char* tile : {"Records stored", "Machines", "Last 24 h", "This hour"}) {
        // The label and its value are matched together, so an "unknown" in some other tile cannot
        // satisfy the check.
        EXPECT_NE(unreadable.find(std::string(tile) + "</div><div class=\"value\">unknown<"),
                  std::string::npos)
            << tile;
    }
    EXPECT_EQ(unreadable.find("guid-&lt;1&gt;"), std::string::npos);
    EXPECT_EQ(unreadable.find("<svg"), std::string::npos);
}

}  // namespace
}  // namespace lxfb_server
