// Conversions between the string encodings and the UTF-8 that CFString
// stores.
#ifndef LXCF_TEXTENCODING_H
#define LXCF_TEXTENCODING_H

#include <CoreFoundation/CFString.h>

#include <string>
#include <vector>

namespace lxcf {

// True for well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF).
bool isValidUtf8(const char* bytes, size_t length);

// Decodes `length` bytes in `encoding` into UTF-8. False for bytes that are
// not valid in the encoding and for encodings this layer does not know.
// With isExternalRepresentation a byte-order mark is honoured and removed.
bool decodeToUtf8(const UInt8* bytes, size_t length, CFStringEncoding encoding,
                  bool isExternalRepresentation, std::string& out);

// Encodes UTF-8 text into a byte encoding; false when a character has no
// representation there.
bool encodeFromUtf8(const std::string& utf8, CFStringEncoding encoding, std::string& out);

// UTF-16 code units of well-formed UTF-8.
std::vector<UniChar> utf8ToUtf16(const std::string& utf8);
// False for unpaired surrogates.
bool utf16ToUtf8(const UniChar* units, size_t count, std::string& out);
// UTF-16 length of well-formed UTF-8.
size_t utf16Length(const std::string& utf8);

}  // namespace lxcf

#endif  // LXCF_TEXTENCODING_H
