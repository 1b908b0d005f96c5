// Text placed between the tags of a hand-written property list.
#ifndef LX_TEST_XML_TEXT_H
#define LX_TEST_XML_TEXT_H

#include <string>

namespace lxtest {

inline std::string escapeXmlText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else out += c;
    }
    return out;
}

}  // namespace lxtest

#endif  // LX_TEST_XML_TEXT_H
