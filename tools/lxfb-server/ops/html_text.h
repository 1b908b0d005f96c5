#ifndef LXFB_SERVER_HTML_TEXT_H
#define LXFB_SERVER_HTML_TEXT_H

#include <cstdint>
#include <string>

namespace lxfb_server {

// Text made safe for HTML and SVG content and attribute values.
std::string HtmlEscape(const std::string& text);

// 1234567 as "1 234 567" (thin spaces), for people.
std::string GroupedNumber(uint64_t value);

// "42 s", "5 min", "3 h", "2 d": how long ago, roughly.
std::string AgeText(int64_t milliseconds);

}  // namespace lxfb_server

#endif
