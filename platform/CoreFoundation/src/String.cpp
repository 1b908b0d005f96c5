/*
 * Implements immutable strings that are stored as UTF-8 while callers measure and index them in
 * UTF-16 units. The creation calls decode or validate their input first and then pass well-formed
 * UTF-8 to makeString, which the later conversions rely on. Accessors check the reference through
 * asString, then use the stored bytes directly where they can and convert to UTF-16 where they
 * must. Constants take another path: a locked, process-wide table holds one immortal object for
 * each text.
 */
#include "String.h"

#include <CoreFoundation/CFString.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <unordered_map>

#include "TextEncoding.h"

namespace lxcf {
namespace {

// NUL is excluded because CFStringGetCStringPtr hands out the stored bytes as a C string, which
// would end early at one. An empty text counts as plain.
bool plainAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c == 0 || c >= 0x80) return false;
    }
    return true;
}

unsigned char foldAscii(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Bytes from 0x80 up pass unchanged, so the result stays well-formed UTF-8 and can still be
// converted for comparison.
std::string foldCase(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(foldAscii(static_cast<unsigned char>(c)));
    return out;
}

int sign(int value) { return (value > 0) - (value < 0); }

}  // namespace

// The length and the ASCII flag are computed from the member utf8_, since the parameter has been
// moved from; utf8_ must therefore stay declared before them. The lxcf:: prefix is needed because
// the member function utf16Length hides the free one.
String::String(std::string utf8, bool immortal)
    : Object(kStringTypeID, immortal),
      utf8_(std::move(utf8)),
      utf16Length_(static_cast<CFIndex>(lxcf::utf16Length(utf8_))),
      plainAscii_(plainAscii(utf8_)) {}

// Bytes are compared without normalization, so a precomposed letter differs from the same letter
// built with a combining mark.
bool String::equals(const Object& other) const {
    return utf8_ == static_cast<const String&>(other).utf8_;
}

CFHashCode String::hash() const { return std::hash<std::string>()(utf8_); }

CFStringRef makeString(std::string utf8) {
    // If the object cannot be allocated, the null pointer passes through toRef and the caller gets
    // NULL.
    String* string = new (std::nothrow) String(std::move(utf8), false);
    return reinterpret_cast<CFStringRef>(const_cast<void*>(toRef(string)));
}

int compareUtf16Order(const std::string& a, const std::string& b) {
    // UTF-8 byte order equals code-point order; it differs from UTF-16 order
    // only between supplementary characters and U+E000..U+FFFF.
    if (plainAscii(a) && plainAscii(b)) return sign(a.compare(b));
    // For example, U+10000 is F0 90 80 80 in UTF-8 and sorts after U+E000 (EE 80 80) by bytes, but
    // its first UTF-16 unit is D800, below E000, so here it sorts first.
    std::vector<UniChar> ua = utf8ToUtf16(a);
    std::vector<UniChar> ub = utf8ToUtf16(b);
    if (std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end())) return -1;
    if (std::lexicographical_compare(ub.begin(), ub.end(), ua.begin(), ua.end())) return 1;
    return 0;
}

}  // namespace lxcf

using namespace lxcf;

namespace {

CFStringRef stringRef(const String* string) {
    return reinterpret_cast<CFStringRef>(const_cast<void*>(toRef(string)));
}

}  // namespace

CFTypeID CFStringGetTypeID(void) { return kStringTypeID; }

CFStringRef LxCFStringMakeConstant(const char* cStr) {
    if (!cStr) fatal("CFSTR", "NULL text");
    // Interned for the life of the process; the table is never destroyed so
    // that constants stay valid during static destruction too.
    static std::mutex* lock = new std::mutex;
    static auto* table = new std::unordered_map<std::string, const String*>;  // guarded by *lock
    std::lock_guard<std::mutex> guard(*lock);
    // Only validated texts enter the table, so a hit needs no second check.
    auto found = table->find(cStr);
    if (found != table->end()) return stringRef(found->second);
    std::string text(cStr);
    if (!isValidUtf8(text.data(), text.size())) fatal("CFSTR", "text is not UTF-8");
    // Immortal, so CFRelease cannot delete an object the table still points to. The constructor
    // gets a copy, leaving the original text to be moved into the key.
    const String* string = new String(text, true);
    table->emplace(std::move(text), string);
    return stringRef(string);
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
    if (!cStr) return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
    std::string utf8;
    // Zero bytes skip decoding and give an empty string whatever the encoding, even with a null
    // pointer.
    if (numBytes > 0 && !decodeToUtf8(bytes, static_cast<size_t>(numBytes), encoding,
                                      isExternalRepresentation, utf8)) {
        return nullptr;
    }
    return makeString(std::move(utf8));
}

CFStringRef CFStringCreateWithBytesNoCopy(CFAllocatorRef alloc, const UInt8* bytes,
                                          CFIndex numBytes, CFStringEncoding encoding,
                                          Boolean isExternalRepresentation,
                                          CFAllocatorRef contentsDeallocator) {
    // The text is converted to UTF-8 anyway, so the bytes are not needed
    // afterwards: they go back to their deallocator at once.
    CFStringRef string =
        CFStringCreateWithBytes(alloc, bytes, numBytes, encoding, isExternalRepresentation);
    // On failure the bytes are left alone and remain the caller's to free.
    if (string && bytes) CFAllocatorDeallocate(contentsDeallocator, const_cast<UInt8*>(bytes));
    return string;
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (!chars && numChars > 0)) return nullptr;
    std::string utf8;
    if (numChars > 0 && !utf16ToUtf8(chars, static_cast<size_t>(numChars), utf8)) return nullptr;
    return makeString(std::move(utf8));
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    asString(theString, "CFStringCreateCopy");
    // Strings are immutable: a copy is the same object.
    return static_cast<CFStringRef>(CFRetain(theString));
}

CFIndex CFStringGetLength(CFStringRef theString) {
    return asString(theString, "CFStringGetLength")->utf16Length();
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    const String* string = asString(theString, "CFStringGetCharacterAtIndex");
    if (idx < 0 || idx >= string->utf16Length())
        fatal("CFStringGetCharacterAtIndex", "index out of bounds");
    // In plain ASCII each byte is one UTF-16 unit, so idx addresses the byte directly; other text
    // is converted whole on each call.
    if (string->isPlainAscii()) return static_cast<unsigned char>(string->utf8()[idx]);
    return utf8ToUtf16(string->utf8())[idx];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    const String* string = asString(theString, "CFStringGetCharacters");
    // The length is compared with what remains after location, because location + length could
    // overflow. With 5 units and location 3, a length above 2 is refused.
    if (range.location < 0 || range.length < 0 || range.location > string->utf16Length() ||
        range.length > string->utf16Length() - range.location) {
        fatal("CFStringGetCharacters", "range out of bounds");
    }
    if (range.length == 0) return;
    std::vector<UniChar> units = utf8ToUtf16(string->utf8());
    std::copy_n(units.begin() + range.location, range.length, buffer);
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    const String* string = asString(theString, "CFStringGetCString");
    if (!buffer || bufferSize <= 0) return false;
    std::string encoded;
    // Strictly less leaves room for the final NUL: "abc" needs a bufferSize of 4.
    bool ok = encodeFromUtf8(string->utf8(), encoding, encoded) &&
              encoded.size() < static_cast<size_t>(bufferSize);
    if (!ok) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, encoded.data(), encoded.size());
    buffer[encoded.size()] = '\0';
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    const String* string = asString(theString, "CFStringGetCStringPtr");
    if (!string->isPlainAscii()) return nullptr;
    switch (encoding) {
    // ASCII bytes read the same in each of these.
    case kCFStringEncodingUTF8:
    case kCFStringEncodingASCII:
    case kCFStringEncodingMacRoman:
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingWindowsLatin1:
        // The pointer refers to the object's own storage and is valid only while the string is
        // alive.
        return string->utf8().c_str();
    default:
        return nullptr;
    }
}

// The result leaves out a final NUL. A length of 10 gives 30 for UTF-8; a negative or overflowing
// length gives kCFNotFound.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    if (length < 0) return kCFNotFound;
    CFIndex perUnit;
    switch (encoding) {
    case kCFStringEncodingUTF8:
        perUnit = 3;
        break;  // a surrogate pair (2 units) takes 4
    case kCFStringEncodingUTF16:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
        perUnit = 2;
        break;
    default:
        perUnit = 1;
        break;
    }
    CFIndex size;
    if (__builtin_mul_overflow(length, perUnit, &size)) return kCFNotFound;
    return size;
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    const String* a = asString(theString1, "CFStringCompare");
    const String* b = asString(theString2, "CFStringCompare");
    // Case folding covers the ASCII letters.
    if (compareOptions & kCFCompareCaseInsensitive) {
        return compareUtf16Order(foldCase(a->utf8()), foldCase(b->utf8()));
    }
    return compareUtf16Order(a->utf8(), b->utf8());
}

Boolean CFStringHasPrefix(CFStringRef theString, CFStringRef prefix) {
    const std::string& text = asString(theString, "CFStringHasPrefix")->utf8();
    // An empty prefix never matches. A text shorter than the prefix needs no size test, since
    // compare clips its count to the text and then finds a difference.
    const std::string& start = asString(prefix, "CFStringHasPrefix")->utf8();
    // Both are well-formed UTF-8, so a byte prefix is a character prefix.
    return !start.empty() && text.compare(0, start.size(), start) == 0;
}

Boolean CFStringHasSuffix(CFStringRef theString, CFStringRef suffix) {
    const std::string& text = asString(theString, "CFStringHasSuffix")->utf8();
    const std::string& end = asString(suffix, "CFStringHasSuffix")->utf8();
    // The size test must come before the subtraction, which is unsigned and would wrap for a text
    // shorter than the suffix.
    return !end.empty() && text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}
