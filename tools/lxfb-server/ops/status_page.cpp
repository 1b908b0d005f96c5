#include "ops/status_page.h"

#include "ops/hourly_chart.h"
#include "ops/html_text.h"
#include "common/text_encoding.h"

namespace lxfb_server {
namespace {

const char kStyle[] = R"css(
:root { color-scheme: light; --ink: #1d2433; --muted: #69728a; --line: #e3e6ee;
  --card: #ffffff; --page: #f3f5f9; --ok: #2f9e6b; --bad: #d64545; --accent: #4e79a7; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--ink);
  font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif; }
header { display: flex; align-items: center; gap: 16px; flex-wrap: wrap;
  padding: 18px 28px; background: #1d2433; color: #fff; }
header h1 { font-size: 19px; margin: 0; font-weight: 600; letter-spacing: .2px; }
header .meta { margin-left: auto; color: #b7bfd3; font-size: 13px; }
.pill { display: inline-flex; align-items: center; gap: 6px; padding: 3px 10px; border-radius: 999px;
  font-size: 12.5px; font-weight: 600; }
.pill::before { content: ""; width: 8px; height: 8px; border-radius: 50%; background: currentColor; }
.pill.ok { background: #e3f5ec; color: var(--ok); }
.pill.bad { background: #fbe5e5; color: var(--bad); }
main { max-width: 1180px; margin: 0 auto; padding: 22px 28px 40px; }
.tiles { display: grid; grid-template-columns: repeat(auto-fit, minmax(170px, 1fr)); gap: 14px; }
.tile { background: var(--card); border: 1px solid var(--line); border-radius: 10px; padding: 14px 16px; }
.tile .label { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: .6px; }
.tile .value { font-size: 28px; font-weight: 650; margin-top: 4px; font-variant-numeric: tabular-nums; }
.tile .value.bad { color: var(--bad); }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 10px;
  padding: 16px 18px; margin-top: 16px; }
.card h2 { font-size: 15px; margin: 0 0 10px; font-weight: 600; }
.card h2 .sub { color: var(--muted); font-weight: 400; margin-left: 6px; }
.cols { display: grid; grid-template-columns: 3fr 2fr; gap: 16px; }
@media (max-width: 900px) { .cols { grid-template-columns: 1fr; } }
svg.chart { width: 100%; height: auto; display: block; }
svg .grid { stroke: var(--line); stroke-width: 1; }
svg .baseline { stroke: #b9bfcc; stroke-width: 1; }
svg .axis { fill: var(--muted); font-size: 11px; }
svg .empty { fill: var(--muted); font-size: 15px; }
svg rect.bar:hover { opacity: .8; }
.legend { display: flex; flex-wrap: wrap; gap: 6px 18px; margin-top: 8px; padding: 0; list-style: none; }
.legend li { display: flex; align-items: center; gap: 6px; color: var(--muted); }
.legend .swatch { width: 11px; height: 11px; border-radius: 3px; }
.legend b { color: var(--ink); font-weight: 600; font-variant-numeric: tabular-nums; }
table { width: 100%; border-collapse: collapse; font-variant-numeric: tabular-nums; }
th { text-align: left; color: var(--muted); font-weight: 500; font-size: 12px; padding: 6px 8px;
  border-bottom: 1px solid var(--line); }
td { padding: 7px 8px; border-bottom: 1px solid var(--line); vertical-align: top; }
tr:last-child td { border-bottom: 0; }
td.num, th.num { text-align: right; }
code { font: 12.5px ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; }
.muted { color: var(--muted); }
.status { display: inline-block; min-width: 38px; text-align: center; padding: 1px 6px;
  border-radius: 5px; font-weight: 600; font-size: 12.5px; }
.s4 { background: #fff1de; color: #a85d00; }
.s5 { background: #fbe5e5; color: var(--bad); }
.counts { display: flex; flex-wrap: wrap; gap: 8px; margin-bottom: 12px; }
.empty-note { color: var(--muted); padding: 10px 0; }
footer { margin-top: 18px; color: var(--muted); font-size: 12.5px; }
footer a { color: var(--accent); }
)css";

std::string Tile(const std::string& label, const std::string& value, bool bad = false) {
    return "<div class=\"tile\"><div class=\"label\">" + label + "</div><div class=\"value" +
           std::string(bad ? " bad" : "") + "\">" + value + "</div></div>";
}

std::string StatusBadge(int status) {
    const char* kind = status >= 500 ? "s5" : "s4";
    return "<span class=\"status " + std::string(kind) + "\">" + std::to_string(status) + "</span>";
}

std::string Legend(const HourlyChart& chart) {
    if (chart.legend.empty()) return {};
    std::string html = "<ul class=\"legend\">";
    for (const ChartLegendEntry& entry : chart.legend) {
        html += "<li><span class=\"swatch\" style=\"background:" + entry.color + "\"></span>" +
                HtmlEscape(entry.label) + " <b>" + GroupedNumber(entry.records) + "</b></li>";
    }
    return html + "</ul>";
}

std::string MachinesTable(const StatusPageData& data) {
    const auto& machines = data.snapshot.newest_machines;
    if (!data.store_ok) {
        return "<div class=\"empty-note\">Unknown: the database cannot be read now.</div>";
    }
    if (machines.empty()) return "<div class=\"empty-note\">No machine has sent records yet.</div>";
    std::string html =
        "<table><tr><th>GUID</th><th>Last batch</th><th class=\"num\">Records</th>"
        "<th>Client certificate</th></tr>";
    for (const auto& machine : machines) {
        html += "<tr><td><code>" + HtmlEscape(machine.guid) + "</code></td><td title=\"" +
                UtcTimestampMs(machine.last_received_unix_ms) + "\">" +
                AgeText(data.now_unix_ms - machine.last_received_unix_ms) +
                " ago</td><td class=\"num\">" + GroupedNumber(machine.records) + "</td><td>" +
                (machine.client_subject.empty() ? std::string("<span class=\"muted\">none</span>")
                                                : HtmlEscape(machine.client_subject)) +
                "</td></tr>";
    }
    return html + "</table>";
}

std::string ErrorsCard(const StatusPageData& data, uint64_t& error_answers) {
    std::string counts;
    error_answers = 0;
    for (const auto& [status, count] : data.answers) {
        if (status < 400) continue;
        error_answers += count;
        counts += "<span>" + StatusBadge(status) + " \xC3\x97 " + GroupedNumber(count) + "</span>";
    }
    std::string html =
        "<section class=\"card\" id=\"errors\"><h2>Error answers<span class=\"sub\">"
        "since start</span></h2>";
    if (error_answers == 0) {
        return html +
               "<div class=\"empty-note\">None: every request was answered 2xx.</div></section>";
    }
    html += "<div class=\"counts\">" + counts + "</div>";
    html += "<table><tr><th>When</th><th>Status</th><th>Peer</th><th>Reason</th></tr>";
    for (const auto& error : data.recent_errors) {
        html += "<tr><td title=\"" + UtcTimestampMs(error.unix_ms) + "\">" +
                AgeText(data.now_unix_ms - error.unix_ms) + " ago</td><td>" +
                StatusBadge(error.status) + "</td><td><code>" + HtmlEscape(error.peer) +
                "</code></td><td>" + HtmlEscape(error.reason) +
                (error.guid.empty()
                     ? std::string()
                     : " <span class=\"muted\">(" + HtmlEscape(error.guid) + ")</span>") +
                "</td></tr>";
    }
    return html + "</table></section>";
}

}  // namespace

std::string RenderStatusPage(const StatusPageData& data) {
    const HourlyChart chart = RenderHourlyChart(data.snapshot.hourly, data.now_unix_ms, data.hours);
    uint64_t error_answers = 0;
    const std::string errors = ErrorsCard(data, error_answers);
    uint64_t answers = 0;
    for (const auto& entry : data.answers) answers += entry.second;

    std::string html =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta http-equiv=\"refresh\" content=\"30\"><title>lxfb-server status</title><style>" +
        std::string(kStyle) + "</style></head><body><header><h1>Feedback server</h1>";
    html += data.store_ok
                ? "<span class=\"pill ok\">database answers</span>"
                : "<span class=\"pill bad\">database: " + HtmlEscape(data.store_error) + "</span>";
    if (data.anonymous_clients) {
        html +=
            "<span class=\"pill bad\" id=\"anonymous\" title=\"--allow-anonymous-clients: "
            "clients are not asked for a certificate\">anonymous clients admitted</span>";
    }
    html += "<span class=\"meta\">" + UtcTimestampMs(data.now_unix_ms).substr(0, 19) +
            " UTC \xC2\xB7 up " + AgeText(data.now_unix_ms - data.started_unix_ms) +
            " \xC2\xB7 refreshes every 30 s</span></header><main>";
    html += "<section class=\"tiles\">";
    // Counts the database could not be asked for are not zero: they are unknown.
    const auto count = [&data](uint64_t value) {
        return data.store_ok ? GroupedNumber(value) : std::string("unknown");
    };
    html += Tile("Records stored", count(data.snapshot.total_records));
    html += Tile("Machines", count(data.snapshot.distinct_guids));
    html += Tile("Last " + std::to_string(data.hours) + " h", count(chart.records));
    html += Tile("This hour", count(chart.records_last_hour));
    html += Tile("Error answers",
                 GroupedNumber(error_answers) +
                     (answers == 0 ? std::string()
                                   : " <span class=\"muted\" style=\"font-size:14px\">of " +
                                         GroupedNumber(answers) + "</span>"),
                 error_answers != 0);
    html += Tile("Oldest day kept",
                 !data.storage_ok ? std::string("unknown")
                 : data.storage.oldest_day
                     ? UtcTimestampMs(static_cast<int64_t>(*data.storage.oldest_day) * 86400000)
                           .substr(0, 10)
                     : std::string("none"));
    html += Tile("Disk used", data.storage_ok ? GroupedNumber(data.storage.bytes) + " bytes"
                                              : std::string("unknown"));
    html += "</section>";
    html += "<section class=\"card\" id=\"hourly\"><h2>Records per hour<span class=\"sub\">last " +
            std::to_string(data.hours) + " hours, by module, UTC</span></h2>" +
            (data.store_ok ? chart.svg + Legend(chart)
                           : std::string("<div class=\"empty-note\">Unknown: the database cannot "
                                         "be read now.</div>")) +
            "</section>";
    html += "<div class=\"cols\"><section class=\"card\" id=\"machines\"><h2>Newest machines</h2>" +
            MachinesTable(data) + "</section>" + errors + "</div>";
    html +=
        "<footer>Machine-readable: <a href=\"/metrics\">/metrics</a> \xC2\xB7 "
        "<a href=\"/healthz\">/healthz</a></footer></main></body></html>";
    return html;
}

}  // namespace lxfb_server
