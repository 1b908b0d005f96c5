/*
 * Checks a metrics page against the Prometheus text format and collects its values. Each line is
 * tried as HELP, then TYPE, then sample; what fits none becomes an entry in `errors`, and parsing
 * goes on. Types are gathered on the way, so a TYPE line has to come before its samples.
 */
#include "exposition_check.h"

#include <regex>
#include <sstream>

namespace lxfb_test {
namespace {

const std::regex kHelp(R"(^# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*)$)");
const std::regex kType(
    R"(^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$)");
// name, optional {label="value",...}, value, optional timestamp
const std::regex kSample(
    R"(^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*")(,[a-zA-Z_][a-zA-Z0-9_]*="(\\.|[^"\\])*")*,?\}|\{\})? ([-+]?([0-9]*\.?[0-9]+([eE][-+]?[0-9]+)?|Inf|NaN))( -?[0-9]+)?$)");

// The family a sample belongs to: histograms add _bucket, _sum and _count.
std::string FamilyOf(const std::string& name, const std::map<std::string, std::string>& types) {
    // The exact name goes first, so a counter declared as x_count is its own family and is not cut
    // down to x.
    if (types.count(name)) return name;
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s = suffix;
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string base = name.substr(0, name.size() - s.size());
            if (types.count(base)) return base;
        }
    }
    return {};
}

}  // namespace

Exposition ParseExposition(const std::string& text) {
    Exposition result;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        std::smatch match;
        if (line.empty()) continue;
        if (std::regex_match(line, match, kHelp)) continue;
        if (std::regex_match(line, match, kType)) {
            result.types[match[1]] = match[2];
            continue;
        }
        if (line[0] == '#') {
            result.errors.push_back(std::to_string(number) + ": unknown comment: " + line);
            continue;
        }
        if (!std::regex_match(line, match, kSample)) {
            result.errors.push_back(std::to_string(number) + ": not a sample: " + line);
            continue;
        }
        if (FamilyOf(match[1], result.types).empty()) {
            // Reported, but the value is still stored below.
            result.errors.push_back(std::to_string(number) + ": sample before its TYPE: " + line);
        }
        // Label values may contain spaces, so the search starts at the brace: `a{b="c d"} 1` gives
        // `a{b="c d"}`.
        const std::string series = line.substr(
            0, line.find(' ', line.find('}') == std::string::npos ? 0 : line.find('}')));
        // Group 7 is the value; stod also reads Inf and NaN. A repeated series keeps its last
        // value.
        result.samples[series] = std::stod(match[7]);
    }
    if (!text.empty() && text.back() != '\n') result.errors.push_back("no newline at the end");
    return result;
}

}  // namespace lxfb_test
