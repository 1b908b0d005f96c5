// XML 1.0 property lists, laid out the way the platform writes them.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Array.h"
#include "Base64.h"
#include "Data.h"
#include "Date.h"
#include "Dictionary.h"
#include "Number.h"
#include "PlistDate.h"
#include "PlistFormats.h"
#include "SortedEntries.h"
#include "String.h"

namespace lxcf {
namespace {

// Turns a property list into XML text by walking it recursively and appending to one string. The
// walk starts at depth 0 between a fixed header and footer; a dispatcher picks the output form
// from the object's type ID, and the container writers call back into it one level deeper. Depth
// serves only to lay out tabs. Objects of a type the dispatcher does not know produce no output,
// so the tree has to be checked before it gets here.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
const char kFooter[] = "</plist>\n";

// Base64 lines are 76 columns wide, counting a tab as 8, with at most 8
// tabs of indentation.
constexpr size_t kBase64LineColumns = 76;
constexpr size_t kBase64MaxIndent = 8;

class XmlWriter {
public:
    // Moves the buffer out to the caller, so a writer serves for one document. The top-level value
    // sits at depth 0, flush with the plist tag.
    std::string finish(CFPropertyListRef plist) {
        out_ = kHeader;
        value(plist, 0);
        out_ += kFooter;
        return std::move(out_);
    }

private:
    void indent(size_t depth) { out_.append(depth, '\t'); }

    void escaped(const std::string& text) {
        for (char c : text) {
            switch (c) {
            case '&':
                out_ += "&amp;";
                break;
            case '<':
                out_ += "&lt;";
                break;
            case '>':
                out_ += "&gt;";
                break;
            case '\r':  // a raw CR would come back as LF: XML parsers normalise line ends
                out_ += "&#13;";
                break;
            default:
                out_ += c;
                break;
            }
        }
    }

    // Pass escape as false only for text that cannot hold markup, such as formatted numbers. At
    // depth 1, key "a&b" becomes a tab and <key>a&amp;b</key>.
    void element(size_t depth, const char* tag, const std::string& text, bool escape) {
        indent(depth);
        out_ += '<';
        out_ += tag;
        out_ += '>';
        if (escape) {
            escaped(text);
        } else {
            out_ += text;
        }
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

    void value(CFTypeRef object, size_t depth) {
        switch (CFGetTypeID(object)) {
        case kStringTypeID:
            element(depth, "string", asString(object, "write")->utf8(), true);
            break;
        case kNumberTypeID:
            number(asNumber(object, "write"), depth);
            break;
        case kBooleanTypeID:
            indent(depth);
            out_ +=
                CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? "<true/>\n" : "<false/>\n";
            break;
        case kDateTypeID:
            element(depth, "date", formatPlistDate(asDate(object, "write")->at()), false);
            break;
        case kDataTypeID:
            data(asData(object, "write"), depth);
            break;
        case kArrayTypeID:
            array(asArray(object, "write"), depth);
            break;
        case kDictionaryTypeID:
            dictionary(asDictionary(object, "write"), depth);
            break;
        default:
            break;  // excluded by checkPlist
        }
    }

    void number(const Number* n, size_t depth) {
        char text[64];
        if (!n->isFloat()) {
            // Values from 2^63 up need the unsigned format: cast to int64_t, 2^63 would print as a
            // negative number.
            if (n->integer() > std::numeric_limits<int64_t>::max()) {
                std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(n->integer()));
            } else {
                std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(n->integer()));
            }
            element(depth, "integer", text, false);
            return;
        }
        double r = n->real();
        // NaN and the infinities are spelled out here because printf has its own forms for them,
        // such as "inf".
        if (std::isnan(r)) {
            element(depth, "real", "nan", false);
        } else if (std::isinf(r)) {
            element(depth, "real", r > 0 ? "+infinity" : "-infinity", false);
        } else {
            // 17 significant digits are enough to read the same double back; 0.1 is written as
            // 0.10000000000000001.
            std::snprintf(text, sizeof text, "%.17g", r);
            element(depth, "real", text, false);
        }
    }

    void data(const Data* d, size_t depth) {
        indent(depth);
        out_ += "<data>\n";
        std::string encoded = base64Encode(d->bytes(), d->length());
        size_t lineIndent = std::min(depth, kBase64MaxIndent);
        // Depth 2 gives 76 - 16 = 60 characters, depth 8 and beyond 12. Without the cap, depth 10
        // would make this unsigned subtraction wrap. Each possible width is a multiple of 4, so no
        // base64 group is split across lines.
        size_t width = kBase64LineColumns - 8 * lineIndent;
        for (size_t at = 0; at < encoded.size(); at += width) {
            indent(lineIndent);
            // append stops at the end of the string, so the last line may be shorter. Empty data
            // skips the loop and leaves just the two tags.
            out_.append(encoded, at, width);
            out_ += '\n';
        }
        indent(depth);
        out_ += "</data>\n";
    }

    void array(const Array* a, size_t depth) {
        indent(depth);
        if (a->values().empty()) {
            out_ += "<array/>\n";
            return;
        }
        out_ += "<array>\n";
        for (const void* v : a->values()) value(v, depth + 1);
        indent(depth);
        out_ += "</array>\n";
    }

    void dictionary(const Dictionary* d, size_t depth) {
        indent(depth);
        if (d->count() == 0) {
            out_ += "<dict/>\n";
            return;
        }
        out_ += "<dict>\n";
        // A key and its value are siblings at the same depth, and the value must directly follow
        // its key.
        for (const auto& entry : sortedEntries(d)) {
            element(depth + 1, "key", entry.first->utf8(), true);
            value(entry.second, depth + 1);
        }
        indent(depth);
        out_ += "</dict>\n";
    }

    std::string out_;
};

}  // namespace

std::string writeXmlPlist(CFPropertyListRef plist) { return XmlWriter().finish(plist); }

}  // namespace lxcf
