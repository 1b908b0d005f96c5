// XML property lists, parsed by libxml2 and then read strictly: only the
// property-list elements, in their places, with well-formed contents.
//
// libxml2 handles the XML itself (well-formedness, encodings, character
// references). It is told never to load the external DTD or touch the
// network, and not to substitute entities: an entity reference left in the
// tree is refused here. Without XML_PARSE_HUGE it also refuses documents
// nested deeper than 256 elements, before any recursion of ours.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "Array.h"
#include "Base64.h"
#include "CFRef.h"
#include "CPtr.h"
#include "Dictionary.h"
#include "Number.h"
#include "PlistDate.h"
#include "PlistFormats.h"
#include "PlistLimits.h"
#include "PlistTree.h"
#include "String.h"

namespace lxcf {
namespace {

using ParserContext = lx::CPtr<xmlParserCtxt, xmlFreeParserCtxt>;
using Document = lx::CPtr<xmlDoc, xmlFreeDoc>;

// The comparison is case-sensitive, so <Dict> is not taken for <dict>.
bool named(const xmlNode* node, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool allSpace(const xmlChar* text) {
    // A null pointer counts as blank, as does empty text.
    for (const xmlChar* p = text; p && *p; ++p) {
        if (!isXmlSpace(static_cast<char>(*p))) return false;
    }
    return true;
}

std::string trimmed(const std::string& text) {
    // The two ends close in on each other and stop when they meet, so text of nothing but white
    // space gives an empty string.
    size_t start = 0, end = text.size();
    while (start < end && isXmlSpace(text[start])) ++start;
    while (end > start && isXmlSpace(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// Integers as the platform accepts them: optional sign, decimal or 0x hex,
// from INT64_MIN to UINT64_MAX.
bool parseInteger(const std::string& text, Integer& out) {
    std::string s = trimmed(text);
    bool negative = false;
    size_t at = 0;
    // Reads the sign and steps past it in one go; a plus sign is skipped and leaves negative
    // false.
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
    int base = 10;
    // Requires a digit position after the prefix. A bare "0x" is parsed as decimal instead, stops
    // at the x and is refused below.
    if (s.size() - at > 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    // Catches empty text and a lone sign.
    if (at >= s.size()) return false;
    uint64_t magnitude;
    // For an unsigned type from_chars takes no sign, so "+-5" fails here, and a magnitude above
    // 2^64-1 is reported as out of range.
    auto result = std::from_chars(s.data() + at, s.data() + s.size(), magnitude, base);
    // The end pointer must reach the end of the text; otherwise "12abc" would pass as 12.
    if (result.ec != std::errc() || result.ptr != s.data() + s.size()) return false;
    if (negative) {
        // Allows exactly 2^63, the magnitude of INT64_MIN, which is one more than the positive
        // limit of a signed 64-bit number.
        if (magnitude > uint64_t(1) << 63) return false;
        // Widened before the sign changes, because 2^63 cannot be negated within 64 bits.
        out = -static_cast<Integer>(magnitude);
    } else {
        out = static_cast<Integer>(magnitude);
    }
    return true;
}

bool parseReal(const std::string& text, double& out) {
    std::string s = trimmed(text);
    size_t at = 0;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        at = 1;
    }
    // One sign has been consumed already, and from_chars would accept a minus of its own, turning
    // "--5" into 5.
    if (at >= s.size() || s[at] == '+' || s[at] == '-') return false;
    // Does not depend on the locale, so the decimal separator is a point everywhere. The words
    // "inf" and "nan" are accepted too.
    auto result = std::from_chars(s.data() + at, s.data() + s.size(), out);
    // Out-of-range values are accepted as the nearest representable value.
    if (result.ec == std::errc::result_out_of_range) {
        // A range error leaves out unset, so strtod supplies the value: 1e999 becomes infinity.
        out = std::strtod(s.c_str() + at, nullptr);
    } else if (result.ec != std::errc()) {
        return false;
    }
    // Applies to out-of-range numbers as well, since the end pointer is set for them too; "1e999x"
    // is refused.
    if (result.ptr != s.data() + s.size()) return false;
    if (negative) out = -out;
    return true;
}

// libxml2 reports some errors (those of character-encoding conversion)
// through its generic handler whatever the parser options say; the handler
// is per thread, so it is silenced for the length of one parse.
class QuietGenericErrors {
public:
    // Both old values are saved before the body installs the new handler, so the destructor can
    // put the pair back.
    QuietGenericErrors() : handler_(xmlGenericError), context_(xmlGenericErrorContext) {
        // Passes a handler that does nothing, because a null one would bring back libxml2's
        // default, which prints to stderr.
        xmlSetGenericErrorFunc(nullptr, &ignore);
    }
    ~QuietGenericErrors() { xmlSetGenericErrorFunc(context_, handler_); }
    // A copy would restore the handler a second time, possibly in the middle of a later parse.
    QuietGenericErrors(const QuietGenericErrors&) = delete;
    QuietGenericErrors& operator=(const QuietGenericErrors&) = delete;

private:
    static void ignore(void*, const char*, ...) {}
    xmlGenericErrorFunc handler_;
    void* context_;
};

class XmlReader {
public:
    explicit XmlReader(CFOptionFlags options) : options_(options) {}

    CFPropertyListRef read(const unsigned char* bytes, size_t length, std::string& why) {
        // libxml2's global state must be set up once before threads share it.
        static const bool initialized = (xmlInitParser(), true);
        (void)initialized;
        // Declared before the context and the document, so it is destroyed after them and their
        // cleanup is silent too.
        QuietGenericErrors quiet;
        ParserContext context(xmlNewParserCtxt());
        if (!context) return failWith(why, "cannot create an XML parser");
        // XML_PARSE_NOCDATA turns CDATA sections into plain text nodes, so the tree walks below
        // need no case for them. The cast to int relies on the size limit that
        // CFPropertyListCreateWithData applies first.
        Document document(xmlCtxtReadMemory(
            context.get(), reinterpret_cast<const char*>(bytes), static_cast<int>(length), nullptr,
            nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA));
        if (!document) {
            // The error belongs to the context, so its message is copied into a string here.
            // Trimming removes the line break that libxml2 puts at the end.
            const xmlError* error = xmlCtxtGetLastError(context.get());
            std::string message = "malformed XML";
            if (error && error->message) message += ": " + trimmed(error->message);
            return failWith(why, message.c_str());
        }
        const xmlNode* root = xmlDocGetRootElement(document.get());
        CFTypeRef result = nullptr;
        if (!root || !named(root, "plist")) {
            fail("the root element is not <plist>");
        } else if (const xmlNode* top = onlyChild(root)) {
            // Depth counts the enclosing containers: a top-level <dict> or <array> is level 1, and
            // a lone value has none.
            result = value(top, 0);
        }
        // Empty after a success; after a failure it holds the first reason.
        why = why_;
        return result;
    }

private:
    // Serves the failures before the tree is walked and writes to the caller's string directly,
    // since why_ is copied out only at the end.
    CFTypeRef failWith(std::string& why, const char* message) {
        why = message;
        return nullptr;
    }

    CFTypeRef fail(const std::string& message) {
        // The first message comes from the innermost place and says the most, so later ones do not
        // replace it. The null result lets callers fail in one return statement.
        if (why_.empty()) why_ = message;
        return nullptr;
    }

    // The same as fail, for methods that return bool.
    bool reject(const std::string& message) {
        fail(message);
        return false;
    }

    // Element children in order; false (with the reason set) for stray text
    // or anything else that may not stand between elements.
    bool elementChildren(const xmlNode* parent, std::vector<const xmlNode*>& out) {
        for (const xmlNode* node = parent->children; node; node = node->next) {
            switch (node->type) {
            case XML_ELEMENT_NODE:
                out.push_back(node);
                break;
            case XML_TEXT_NODE:
                if (!allSpace(node->content)) return reject("text outside a value element");
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            default:
                return reject("unexpected XML content (entity reference?)");
            }
        }
        return true;
    }

    const xmlNode* onlyChild(const xmlNode* plist) {
        // Counts elements alone, so comments and white space around the single value are allowed.
        std::vector<const xmlNode*> children;
        if (!elementChildren(plist, children)) return nullptr;
        if (children.size() != 1) {
            fail("<plist> must hold exactly one value");
            return nullptr;
        }
        return children[0];
    }

    // The text of a leaf element; false for child elements or entities.
    bool textOf(const xmlNode* element, std::string& out) {
        out.clear();
        for (const xmlNode* node = element->children; node; node = node->next) {
            switch (node->type) {
            case XML_TEXT_NODE:
                if (node->content) out += reinterpret_cast<const char*>(node->content);
                break;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                break;
            default:
                return reject(std::string("unexpected content in <") +
                              reinterpret_cast<const char*>(element->name) + ">");
            }
        }
        return true;
    }

    // Returns a new object or null with the reason set. The depth grows just for containers, so a
    // leaf inside the deepest permitted array is still accepted.
    CFTypeRef value(const xmlNode* node, size_t depth) {
        std::string text;
        if (named(node, "dict")) return dictionary(node, depth + 1);
        if (named(node, "array")) return array(node, depth + 1);
        if (named(node, "true") || named(node, "false")) {
            if (!textOf(node, text)) return nullptr;
            // White space is tolerated, so a <true> element spread over two lines is still valid.
            if (!trimmed(text).empty()) return fail("<true/> and <false/> take no content");
            return named(node, "true") ? kCFBooleanTrue : kCFBooleanFalse;
        }
        // The remaining elements hold nothing but text, so it is read once for all of them. An
        // unknown element with child elements therefore fails here and not at the end.
        if (!textOf(node, text)) return nullptr;
        // Kept as it stands: white space at the ends belongs to the string, whereas numbers and
        // dates are trimmed.
        if (named(node, "string")) return makeString(std::move(text));
        if (named(node, "integer")) {
            Integer n;
            // The message quotes at most 40 bytes of the text, so a huge element cannot produce a
            // huge error.
            if (!parseInteger(text, n))
                return fail("malformed <integer>: \"" + text.substr(0, 40) + "\"");
            return makeInteger(n);
        }
        if (named(node, "real")) {
            double d;
            if (!parseReal(text, d))
                return fail("malformed <real>: \"" + text.substr(0, 40) + "\"");
            return makeReal(d, false);
        }
        if (named(node, "date")) {
            CFAbsoluteTime at;
            // The parser accepts no surrounding white space itself, so it is removed first.
            if (!parsePlistDate(trimmed(text), at))
                return fail("malformed <date>: \"" + text.substr(0, 40) + "\"");
            return CFDateCreate(nullptr, at);
        }
        if (named(node, "data")) {
            std::vector<unsigned char> bytes;
            if (!base64Decode(text, bytes)) return fail("malformed base64 in <data>");
            // Options are passed on because data is mutable under one of them.
            return newPlistData(bytes.data(), bytes.size(), options_);
        }
        return fail(std::string("unknown element <") + reinterpret_cast<const char*>(node->name) +
                    ">");
    }

    CFTypeRef array(const xmlNode* node, size_t depth) {
        // Tested before the children are gathered, which bounds the mutual recursion with value.
        // Level 128 is accepted and 129 refused.
        if (depth > kMaxPlistDepth) return fail("property list nested too deeply");
        std::vector<const xmlNode*> children;
        if (!elementChildren(node, children)) return nullptr;
        // Owned by the CFRef until release, so a failing child frees the partly filled array on
        // the early return.
        CFRef<CFMutableArrayRef> result(newPlistArray(options_));
        Array* a = asArray(result.get(), "CFPropertyListCreateWithData");
        for (const xmlNode* child : children) {
            CFRef<CFTypeRef> item(value(child, depth));
            // The failing call has already recorded the reason, so none is added here.
            if (!item) return nullptr;
            a->append(item.get());
        }
        return result.release();
    }

    CFTypeRef dictionary(const xmlNode* node, size_t depth) {
        if (depth > kMaxPlistDepth) return fail("property list nested too deeply");
        std::vector<const xmlNode*> children;
        if (!elementChildren(node, children)) return nullptr;
        // An even count guarantees that children[i + 1] exists in the loop below.
        if (children.size() % 2 != 0) return fail("<dict> holds a key without a value");
        CFRef<CFMutableDictionaryRef> result(newPlistDictionary(options_));
        Dictionary* d = asDictionary(result.get(), "CFPropertyListCreateWithData");
        for (size_t i = 0; i < children.size(); i += 2) {
            if (!named(children[i], "key")) return fail("<dict> entry does not start with <key>");
            std::string keyText;
            if (!textOf(children[i], keyText)) return nullptr;
            // Without this test value would report <key> as an unknown element, which hides the
            // real mistake: a missing value.
            if (named(children[i + 1], "key")) return fail("<key> followed by another <key>");
            CFRef<CFTypeRef> item(value(children[i + 1], depth));
            if (!item) return nullptr;
            // The key text is used untrimmed, so " a" and "a" are different keys. It is declared
            // anew in each pass and can be moved from.
            CFRef<CFStringRef> key(makeString(std::move(keyText)));
            d->set(key.get(), item.get());
        }
        return result.release();
    }

    const CFOptionFlags options_;
    // The first failure's message; an empty string means that none has been recorded.
    std::string why_;
};

}  // namespace

CFPropertyListRef readXmlPlist(const unsigned char* bytes, size_t length, CFOptionFlags options,
                               std::string& why) {
    // A new reader for each call starts with an empty reason, and calls share no reader state.
    return XmlReader(options).read(bytes, length, why);
}

}  // namespace lxcf
