/*
 * Builds small pieces of page text: escaped strings, grouped numbers and rough ages. The functions
 * keep no state and return new strings, so callers can join the results directly into markup.
 */
#include "ops/html_text.h"

namespace lxfb_server {

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        // Newlines are replaced too; of the control characters below 0x20 only tab stays. Bytes
        // from 0x80 up pass unchanged, which keeps UTF-8 text whole.
        default:
            // Control characters have no business in a page.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
                out += "\xEF\xBF\xBD";  // U+FFFD
            } else {
                out.push_back(c);
            }
        }
    }
    return out;
}

std::string GroupedNumber(uint64_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in where a multiple of three digits remains: 12345 gets one before the
        // 3.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += "\xE2\x80\x89";  // thin space
        out.push_back(digits[i]);
    }
    return out;
}

std::string AgeText(int64_t milliseconds) {
    // A negative age counts as 0. Units switch late and round down: 89 s stays "89 s", 90 s is "1
    // min", and 36 hours is "1 d".
    const int64_t seconds = milliseconds < 0 ? 0 : milliseconds / 1000;
    if (seconds < 90) return std::to_string(seconds) + " s";
    if (seconds < 90 * 60) return std::to_string(seconds / 60) + " min";
    if (seconds < 36 * 3600) return std::to_string(seconds / 3600) + " h";
    return std::to_string(seconds / 86400) + " d";
}

}  // namespace lxfb_server
