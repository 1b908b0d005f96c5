/*
 * Reads compiled code requirements from a byte buffer and writes them back as text.
 * RequirementSetToText walks the index of a set and hands each entry that lies inside the set to
 * RequirementToText, which checks the header and then lets a recursive descent over the
 * prefix-coded expression consume the rest. The descent and its operand helpers share one Reader,
 * so operands must be read in exactly the order they are stored. Failures travel up as false, with
 * the first reason kept.
 */
#include "RequirementText.h"

#include <cctype>
#include <cstdio>

#include "HexText.h"

namespace lxcodesign {
namespace {

constexpr uint32_t kRequirementMagic = 0xfade0c00;
constexpr uint32_t kRequirementSetMagic = 0xfade0c01;
constexpr uint32_t kExpressionKind = 1;
// Nesting deeper than this is no requirement anyone wrote.
constexpr int kMaxDepth = 64;
// Caps the entry count a set may claim, and with it the work done for one set.
constexpr uint32_t kMaxSetEntries = 64;

// The operation codes of the compiled requirement language; the top byte
// holds flags that do not change the meaning of a known operation.
enum Op : uint32_t {
    // The enumerators are numbered by position and compared with stored words, so their order is
    // part of the format: kAnd is 6 and kLegacyDevId is 23. Inserting one in the middle would
    // change the meaning of those after it.
    kFalse = 0,
    kTrue,
    kIdent,
    kAppleAnchor,
    kAnchorHash,
    kInfoKeyValue,
    kAnd,
    kOr,
    kCdHash,
    kNot,
    kInfoKeyField,
    kCertField,
    kTrustedCert,
    kTrustedCerts,
    kCertGeneric,
    kAppleGenericAnchor,
    kEntitlementField,
    kCertPolicy,
    kNamedAnchor,
    kNamedCode,
    kPlatform,
    kNotarized,
    kCertFieldDate,
    kLegacyDevId
};
// Removed before the switch, so 0x40000006 is read as 6, which is kAnd.
constexpr uint32_t kOpFlagMask = 0xff000000;

enum Match : uint32_t {
    // Stored values too, numbered by position. kOn to kOnOrAfter (9 to 13) must stay adjacent and
    // in this order, because match() tests them as a range and uses the distance from kOn as an
    // array index.
    kExists = 0,
    kEqual,
    kContains,
    kBeginsWith,
    kEndsWith,
    kLessThan,
    kGreaterThan,
    kLessEqual,
    kGreaterEqual,
    kOn,
    kBefore,
    kAfter,
    kOnOrBefore,
    kOnOrAfter,
    kAbsent
};

// Binding strength of the context an expression is written in: an "or"
// inside an "and" or a "!" needs parentheses.
enum Level { kPrimary, kAndLevel, kOrLevel, kTopLevel };

// A big-endian cursor over a buffer it does not own; the buffer must outlive it. pos_ stays at or
// below size_, which keeps the subtraction size_ - pos_ from wrapping around.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool word(uint32_t& out) {
        if (size_ - pos_ < 4) return false;
        // Bytes are combined by shifts, so the result depends neither on the host's byte order nor
        // on the alignment of the data.
        out = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
              uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        pos_ += 4;
        return true;
    }
    // A length-prefixed byte string, padded to a multiple of four.
    bool bytes(const uint8_t*& out, size_t& length) {
        uint32_t n = 0;
        // The length is compared with what is left after the prefix, and not added to pos_, so a
        // huge length cannot overflow the check.
        if (!word(n) || n > size_ - pos_) return false;
        out = data_ + pos_;
        length = n;
        // A length of 5 advances by 8. If the buffer ends before the padding does, the cursor
        // stops at the end and the string still counts as read.
        const size_t padded = (size_t(n) + 3) & ~size_t(3);
        pos_ = padded > size_ - pos_ ? size_ : pos_ + padded;
        return true;
    }
    bool atEnd() const { return pos_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Letters and digits stand bare (a dot too where the grammar allows it);
// other printable text is quoted; anything else is written in hex.
std::string Value(const uint8_t* data, size_t length, bool dotOk = false) {
    // An empty string is not simple, so it comes out as a pair of quotes instead of vanishing from
    // the text. With dotOk, subject.OU stays bare; without it, com.example.tool is quoted.
    bool simple = length > 0, printable = true;
    for (size_t i = 0; i < length; ++i) {
        const int c = data[i];
        if (std::isalnum(c) || (c == '.' && dotOk)) continue;
        simple = false;
        if (!std::isprint(c)) printable = false;
    }
    const std::string text(reinterpret_cast<const char*>(data), length);
    if (simple) return text;
    if (!printable) return "0x" + HexBytes(data, length);
    std::string quoted = "\"";
    for (char c : text) {
        // Quotes and backslashes get a backslash in front, so they cannot end the quoted text
        // early.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// Dotted text of a DER object identifier's content octets.
bool Oid(const uint8_t* data, size_t length, std::string& out) {
    if (length == 0) return false;
    // The first octet packs two arcs: 0x2a is 42, which gives "1.2".
    out = std::to_string(data[0] / 40) + "." + std::to_string(data[0] % 40);
    uint64_t arc = 0;
    for (size_t i = 1; i < length; ++i) {
        // Checked before the shift, since seven more bits would otherwise push the top of the arc
        // out of 64 bits.
        if (arc > (UINT64_MAX >> 7)) return false;
        // Seven bits are added per octet, and a set high bit means the arc goes on. For 0x86 0x48
        // the arc is 6, then 6 * 128 + 72 = 840.
        arc = arc << 7 | (data[i] & 0x7f);
        if ((data[i] & 0x80) == 0) {
            out += "." + std::to_string(arc);
            arc = 0;
        } else if (i + 1 == length) {
            // The last octet still asks for another, so the arc is incomplete.
            return false;
        }
    }
    return true;
}

// Walks the expression tree by recursion while the shared Reader advances, so the bytes after one
// operand are the start of the next. After a failure the cursor is left where it stopped and the
// object should not be used to read on.
class Decompiler {
public:
    explicit Decompiler(Reader& reader) : in_(reader) {}

    // The level is that of the surrounding expression and decides on parentheses. In the helper
    // chains below, && stops at the first operand that fails, and the comma expression sets the
    // text and yields true. On failure the caller's string is left unchanged.
    bool expression(Level level, std::string& out, int depth = 0) {
        uint32_t op = 0;
        // Nesting is dictated by the input, so this bounds the recursion and the stack it uses.
        // The root has depth 0, and depth 64 is still accepted.
        if (depth > kMaxDepth) return fail("nested too deeply");
        if (!in_.word(op)) return fail("cut short");
        std::string a, b;
        switch (op & ~kOpFlagMask) {
        case kFalse:
            out = "never";
            return true;
        case kTrue:
            out = "always";
            return true;
        case kIdent:
            return text(a) && (out = "identifier " + a, true);
        case kAppleAnchor:
            out = "anchor apple";
            return true;
        case kAppleGenericAnchor:
            out = "anchor apple generic";
            return true;
        case kTrustedCerts:
            out = "anchor trusted";
            return true;
        case kNotarized:
            out = "notarized";
            return true;
        case kLegacyDevId:
            out = "legacy";
            return true;
        case kAnchorHash:
            return slot(a) && hash(b) && (out = "certificate " + a + " = " + b, true);
        case kTrustedCert:
            return slot(a) && (out = "certificate " + a + " trusted", true);
        case kCdHash:
            return hash(a) && (out = "cdhash " + a, true);
        case kInfoKeyValue:
            return text(a) && text(b) && (out = "info[" + a + "] = " + b, true);
        case kNamedAnchor:
            return text(a) && (out = "anchor " + a, true);
        case kNamedCode:
            return text(a) && (out = "(" + a + ")", true);
        case kPlatform: {
            uint32_t platform = 0;
            if (!in_.word(platform)) return fail("cut short");
            out = "platform = " + std::to_string(platform);
            return true;
        }
        case kInfoKeyField:
            return text(a, true) && match(b) && (out = "info[" + a + "]" + b, true);
        case kEntitlementField:
            return text(a, true) && match(b) && (out = "entitlement[" + a + "]" + b, true);
        case kCertField:
            // Here out first holds the comparison that match() wrote and is then rebuilt around
            // it; the right side is evaluated before the assignment.
            return slot(a) && text(b, true) && match(out) &&
                   (out = "certificate " + a + "[" + b + "]" + out, true);
        case kCertGeneric:
            return certOid(a, "field.", out);
        case kCertPolicy:
            return certOid(a, "policy.", out);
        case kCertFieldDate:
            return certOid(a, "timestamp.", out);
        case kAnd:
        case kOr: {
            const bool isAnd = (op & ~kOpFlagMask) == kAnd;
            const Level inner = isAnd ? kAndLevel : kOrLevel;
            // Both operands follow the operation word, left one first. Each is given this
            // operator's own level.
            if (!expression(inner, a, depth + 1) || !expression(inner, b, depth + 1)) return false;
            out = a + (isAnd ? " and " : " or ") + b;
            // Smaller levels bind tighter. An "or" inside an "and" has level 1 below its own 2 and
            // becomes "(a or b)"; an "and" inside an "or" has 2 against 1 and stays bare.
            if (level < inner) out = "(" + out + ")";
            return true;
        }
        case kNot:
            // kPrimary is below both operator levels, so "and" as well as "or" gets parentheses
            // after the "!".
            return expression(kPrimary, a, depth + 1) && (out = "! " + a, true);
        default:
            // The number shown includes the flag bits of the top byte.
            return fail("unknown operation " + std::to_string(op));
        }
    }

    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& why) {
        // The innermost reason is recorded first and kept, so callers further up may call fail()
        // again without hiding it.
        if (error_.empty()) error_ = why;
        return false;
    }
    bool text(std::string& out, bool dotOk = false) {
        const uint8_t* data;
        size_t length;
        if (!in_.bytes(data, length)) return fail("cut short");
        out = Value(data, length, dotOk);
        return true;
    }
    bool hash(std::string& out) {
        const uint8_t* data;
        size_t length;
        if (!in_.bytes(data, length)) return fail("cut short");
        out = "H\"" + HexBytes(data, length) + "\"";
        return true;
    }
    // 0 is the leaf, -1 the anchor, others count from the leaf.
    bool slot(std::string& out) {
        uint32_t raw = 0;
        if (!in_.word(raw)) return fail("cut short");
        // Read as signed so that 0xffffffff becomes -1, the root.
        const int32_t index = static_cast<int32_t>(raw);
        out = index == 0 ? "leaf" : index == -1 ? "root" : std::to_string(index);
        return true;
    }
    // The three certificate operations that name an object identifier share this layout: slot,
    // identifier bytes, then a match. They differ in the prefix.
    bool certOid(std::string& slotText, const char* prefix, std::string& out) {
        const uint8_t* data;
        size_t length;
        std::string dotted, rest;
        if (!slot(slotText) || !in_.bytes(data, length)) return fail("cut short");
        if (!Oid(data, length, dotted)) return fail("malformed object identifier");
        if (!match(rest)) return false;
        out = "certificate " + slotText + "[" + prefix + dotted + "]" + rest;
        return true;
    }
    bool match(std::string& out) {
        uint32_t kind = 0;
        std::string value;
        if (!in_.word(kind)) return fail("cut short");
        // These two kinds carry no operand, so they return before anything more is read.
        if (kind == kExists) return out = " /* exists */", true;
        if (kind == kAbsent) return out = " /* absent */", true;
        if (kind >= kOn && kind <= kOnOrAfter) {
            // A date: seconds since 2001-01-01, as a big-endian double.
            uint32_t high = 0, low = 0;
            if (!in_.word(high) || !in_.word(low)) return fail("cut short");
            const char* ops[] = {" = ", " < ", " > ", " <= ", " >= "};
            char when[32];
            std::snprintf(when, sizeof when, "0x%08x%08x", high, low);
            // The two words are printed as raw hex and not converted to a date. Kind 11, kAfter,
            // picks index 2, " > ".
            out = std::string(ops[kind - kOn]) + "timestamp " + when;
            return true;
        }
        // The operand is read before the kind is judged, so an unknown kind with too few bytes
        // left is reported as "cut short".
        if (!text(value)) return false;
        switch (kind) {
        case kEqual:
            out = " = " + value;
            return true;
        case kContains:
            out = " ~ " + value;
            return true;
        case kBeginsWith:
            out = " = " + value + "*";
            return true;
        case kEndsWith:
            out = " = *" + value;
            return true;
        case kLessThan:
            out = " < " + value;
            return true;
        case kGreaterThan:
            out = " > " + value;
            return true;
        case kLessEqual:
            out = " <= " + value;
            return true;
        case kGreaterEqual:
            out = " >= " + value;
            return true;
        default:
            return fail("unknown match " + std::to_string(kind));
        }
    }

    Reader& in_;
    std::string error_;
};

uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

std::string TypeName(uint32_t type) {
    switch (type) {
    case 1:
        return "host";
    case 2:
        return "guest";
    case 3:
        return "designated";
    case 4:
        return "library";
    case 5:
        return "plugin";
    default:
        // A type without a name is kept as its number, so the entry can still be told apart.
        return std::to_string(type);
    }
}

}  // namespace

bool RequirementToText(const uint8_t* blob, size_t size, std::string& text, std::string& error) {
    // The size is tested first because both header reads depend on it. The length field must equal
    // the size given, so a longer buffer is refused as well.
    if (size < 12 || Be32(blob) != kRequirementMagic || Be32(blob + 4) != size)
        return error = "not a requirement blob", false;
    if (Be32(blob + 8) != kExpressionKind) return error = "not an expression requirement", false;
    Reader reader(blob + 12, size - 12);
    Decompiler decompiler(reader);
    if (!decompiler.expression(kTopLevel, text)) return error = decompiler.error(), false;
    // This is found after text has been filled in, so callers must go by the result or the error
    // and not by text being empty.
    if (!reader.atEnd()) return error = "bytes after the expression", false;
    return true;
}

bool RequirementSetToText(const uint8_t* blob, size_t size, std::vector<RequirementEntry>& out,
                          std::string& error) {
    out.clear();
    if (size < 12 || Be32(blob) != kRequirementSetMagic || Be32(blob + 4) != size)
        return error = "not a requirement set", false;
    const uint32_t count = Be32(blob + 8);
    // The index takes 8 bytes per entry after the 12-byte header, so 2 entries need 28 bytes. The
    // sum is done in 64 bits so that it cannot wrap.
    if (count > kMaxSetEntries || 12 + uint64_t(count) * 8 > size)
        return error = "malformed requirement set", false;
    for (uint32_t i = 0; i < count; ++i) {
        RequirementEntry entry;
        entry.type = TypeName(Be32(blob + 12 + i * 8));
        const uint32_t offset = Be32(blob + 16 + i * 8);
        // size is at least 12 here, so size - 8 cannot wrap, and the offset test guarantees the 8
        // bytes from which the length is then read.
        if (offset > size - 8 || Be32(blob + offset + 4) > size - offset) {
            entry.error = "outside the set";
        } else {
            RequirementToText(blob + offset, Be32(blob + offset + 4), entry.text, entry.error);
        }
        // A failed entry is kept with its error, so the output has as many entries as the index.
        out.push_back(entry);
    }
    return true;
}

}  // namespace lxcodesign
