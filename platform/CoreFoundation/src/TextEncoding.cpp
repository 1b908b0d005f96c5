/*
 * Converts between byte encodings, UTF-16 units and UTF-8. The Unicode forms, ASCII and incoming
 * ISO Latin 1 are handled by hand, and the other known cases go through iconv. Byte conversions
 * are strict: malformed input, or a character the target lacks, fails the whole call instead of
 * being replaced. Decoding yields well-formed UTF-8, which utf8ToUtf16 and utf16Length count on,
 * and those two must agree on the number of units.
 */
#include "TextEncoding.h"

#include <errno.h>
#include <iconv.h>

namespace lxcf {
namespace {

// Owns one iconv conversion descriptor.
class IconvHandle {
public:
    IconvHandle(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    // iconv_open reports failure as (iconv_t)-1 rather than null, and the destructor must not
    // close that value.
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// A whole-buffer conversion; false on any character that does not convert.
bool convertWithIconv(const char* to, const char* from, const char* in, size_t length,
                      std::string& out) {
    IconvHandle cd(to, from);
    if (!cd.valid()) return false;
    std::string result;
    char* inPtr = const_cast<char*>(in);
    size_t inLeft = length;
    char buffer[1024];
    // iconv advances inPtr and inLeft itself. E2BIG only means that the buffer is full, so its
    // contents are appended and another pass continues from there; a sequence cut off at the end
    // of the input is an error.
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd.get(), &inPtr, &inLeft, &outPtr, &outLeft);
        result.append(buffer, outPtr - buffer);
        if (rc == static_cast<size_t>(-1) && errno != E2BIG) return false;
        // A non-reversible conversion counts as a failure: nothing is guessed.
        if (rc != static_cast<size_t>(-1) && rc > 0) return false;
    }
    // Swapped in only after complete success, so a failed conversion leaves out untouched.
    out.swap(result);
    return true;
}

const char* iconvName(CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingMacRoman:
        return "MACINTOSH";
    case kCFStringEncodingWindowsLatin1:
        return "CP1252";
    case kCFStringEncodingISOLatin1:
        return "ISO-8859-1";
    default:
        return nullptr;
    }
}

// Expects a valid code point and checks nothing itself. U+00E9 takes the two-byte form: 0xC0 | 3
// and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, UTF32Char c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one code point from well-formed or unchecked UTF-8; returns the
// number of bytes used, 0 for an ill-formed sequence.
size_t decodeUtf8(const unsigned char* s, size_t left, UTF32Char& c) {
    // At least one byte must be left, and c has a meaning only when the result is not 0. For E2 82
    // AC, c goes from 2 to 0x82 to 0x20AC.
    unsigned char b = s[0];
    size_t need;
    UTF32Char min;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        need = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4, c = b & 0x07, min = 0x10000;
    } else {
        // Refuses stray continuation bytes, the leads C0 and C1, which could only start overlong
        // forms, and everything from F5 up.
        return 0;
    }
    if (left < need) return 0;
    for (size_t i = 1; i < need; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, although a three-byte form must mean at
    // least 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return need;
}

bool decodeUtf16(const UInt8* bytes, size_t length, bool bigEndian, std::string& out) {
    if (length % 2 != 0) return false;
    std::vector<UniChar> units(length / 2);
    for (size_t i = 0; i < units.size(); ++i) {
        // In little-endian order the bytes 41 00 give hi 0 and lo 0x41, the unit 0x0041.
        UInt8 hi = bytes[2 * i + (bigEndian ? 0 : 1)];
        UInt8 lo = bytes[2 * i + (bigEndian ? 1 : 0)];
        units[i] = static_cast<UniChar>((hi << 8) | lo);
    }
    return utf16ToUtf8(units.data(), units.size(), out);
}

bool decodeUnicode(const UInt8* bytes, size_t length, CFStringEncoding encoding, bool external,
                   std::string& out) {
    bool bigEndian = encoding == kCFStringEncodingUTF16BE;
    if (encoding == kCFStringEncodingUTF16) {
        // Without a byte-order mark: the host's order in memory, big-endian
        // in an external representation.
        bigEndian = external;
        // A mark overrides the default order and is dropped. The encodings with a fixed order skip
        // this block, so a mark in their own order stays in the text as U+FEFF.
        if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bigEndian = true, bytes += 2, length -= 2;
        } else if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            bigEndian = false, bytes += 2, length -= 2;
        }
    }
    return decodeUtf16(bytes, length, bigEndian, out);
}

}  // namespace

bool isValidUtf8(const char* bytes, size_t length) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(bytes);
    size_t i = 0;
    while (i < length) {
        UTF32Char c;
        size_t used = decodeUtf8(s + i, length - i, c);
        if (used == 0) return false;
        i += used;
    }
    return true;
}

bool decodeToUtf8(const UInt8* bytes, size_t length, CFStringEncoding encoding,
                  bool isExternalRepresentation, std::string& out) {
    const char* text = reinterpret_cast<const char*>(bytes);
    switch (encoding) {
    case kCFStringEncodingUTF8:
        // Without the external flag a leading EF BB BF is kept as the character U+FEFF.
        if (isExternalRepresentation && length >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB &&
            bytes[2] == 0xBF) {
            text += 3, length -= 3;
        }
        if (!isValidUtf8(text, length)) return false;
        out.assign(text, length);
        return true;
    case kCFStringEncodingASCII:
        for (size_t i = 0; i < length; ++i) {
            if (bytes[i] >= 0x80) return false;
        }
        out.assign(text, length);
        return true;
    case kCFStringEncodingISOLatin1:
        out.clear();
        // Latin 1 byte values are the code points themselves, so no byte can fail.
        for (size_t i = 0; i < length; ++i) appendUtf8(out, bytes[i]);
        return true;
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        return decodeUnicode(bytes, length, encoding, isExternalRepresentation, out);
    default: {
        const char* name = iconvName(encoding);
        return name && convertWithIconv("UTF-8", name, text, length, out);
    }
    }
}

bool encodeFromUtf8(const std::string& utf8, CFStringEncoding encoding, std::string& out) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        out = utf8;
        return true;
    case kCFStringEncodingASCII:
        for (unsigned char c : utf8) {
            if (c >= 0x80) return false;
        }
        out = utf8;
        return true;
    default: {
        const char* name = iconvName(encoding);
        return name && convertWithIconv(name, "UTF-8", utf8.data(), utf8.size(), out);
    }
    }
}

std::vector<UniChar> utf8ToUtf16(const std::string& utf8) {
    std::vector<UniChar> units;
    // The byte count is enough room: one to three bytes make one unit, and four bytes make two.
    units.reserve(utf8.size());
    const unsigned char* s = reinterpret_cast<const unsigned char*>(utf8.data());
    size_t i = 0;
    while (i < utf8.size()) {
        UTF32Char c;
        size_t used = decodeUtf8(s + i, utf8.size() - i, c);
        if (used == 0) {  // cannot happen for stored strings; skip the byte
            ++i;
            continue;
        }
        i += used;
        if (c >= 0x10000) {
            // The 20 bits left after the subtraction are split in two halves. U+1F600 leaves
            // 0xF600, whose halves 0x3D and 0x200 give D83D DE00.
            c -= 0x10000;
            units.push_back(static_cast<UniChar>(0xD800 | (c >> 10)));
            units.push_back(static_cast<UniChar>(0xDC00 | (c & 0x3FF)));
        } else {
            units.push_back(static_cast<UniChar>(c));
        }
    }
    return units;
}

bool utf16ToUtf8(const UniChar* units, size_t count, std::string& out) {
    std::string result;
    result.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        UTF32Char c = units[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            // The bounds test comes first so that the unit after the last one is not read. D83D
            // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        appendUtf8(result, c);
    }
    out.swap(result);
    return true;
}

// Counts without decoding and must match the size of utf8ToUtf16, because the index checks of
// CFString use this value. A three-byte character adds 1; a lead of F0 or more passes both tests
// and adds 2.
size_t utf16Length(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) ++units;  // a lead byte starts a code point
        if (c >= 0xF0) ++units;           // four-byte forms need a surrogate pair
    }
    return units;
}

}  // namespace lxcf
