/*
 * Parses numbers and durations strictly: text that does not match as a whole gives nullopt.
 * ParseDuration splits off the unit and leaves the digits to ParseUnsigned, which also refuses a
 * missing number such as in "ms".
 */
#include "cli/duration_text.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace lxfb_server {

std::optional<unsigned long long> ParseUnsigned(const std::string& text, unsigned long long min,
                                                unsigned long long max) {
    // strtoull would skip leading blanks and accept a sign, wrapping "-1" to a huge value, so the
    // first character must be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    // Overflow shows only in errno, which strtoull never resets to 0 itself.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) {
        ++digits;
    }
    const std::string unit = text.substr(digits);
    unsigned long long per_unit_ms = 0;
    if (unit.empty() || unit == "s") {
        per_unit_ms = 1000;
    } else if (unit == "ms") {
        per_unit_ms = 1;
    } else if (unit == "m") {
        per_unit_ms = 60ULL * 1000;
    } else if (unit == "h") {
        per_unit_ms = 3600ULL * 1000;
    } else {
        return std::nullopt;
    }
    // A ten-year cap keeps the product in range of every clock type.
    constexpr unsigned long long kMaxMs = 10ULL * 366 * 24 * 3600 * 1000;
    // Dividing the cap first keeps the product from overflowing: with "h" the count may reach
    // 87840, and "2m" gives 120000 ms.
    const auto count = ParseUnsigned(text.substr(0, digits), 0, kMaxMs / per_unit_ms);
    if (!count) return std::nullopt;
    return std::chrono::milliseconds(*count * per_unit_ms);
}

}  // namespace lxfb_server
