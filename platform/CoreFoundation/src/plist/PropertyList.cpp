// The property-list functions of CFPropertyList.h.
#include <CoreFoundation/CFPropertyList.h>

#include <string>

#include "Array.h"
#include "CFRef.h"
#include "Data.h"
#include "Dictionary.h"
#include "Object.h"
#include "PlistErrors.h"
#include "PlistFormats.h"
#include "PlistLimits.h"
#include "PlistTree.h"

using namespace lxcf;

namespace {

bool startsWith(const unsigned char* bytes, size_t length, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    // The length is compared first, so a short input is never read past its end.
    return length >= n &&
           std::char_traits<char>::compare(reinterpret_cast<const char*>(bytes), prefix, n) == 0;
}

// XML starts, after an optional byte-order mark and white space, with '<'.
// UTF-16 documents (with a byte-order mark) are left to libxml2 to decode.
bool looksLikeXml(const unsigned char* bytes, size_t length) {
    if (startsWith(bytes, length, "\xFE\xFF") || startsWith(bytes, length, "\xFF\xFE")) return true;
    // The UTF-8 byte-order mark takes three bytes; the scan for white space starts after it.
    size_t at = startsWith(bytes, length, "\xEF\xBB\xBF") ? 3 : 0;
    while (at < length &&
           (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\r'))
        ++at;
    return at < length && bytes[at] == '<';
}

CFTypeRef deepCopy(CFTypeRef object, CFOptionFlags options) {
    switch (CFGetTypeID(object)) {
    case kArrayTypeID: {
        CFRef<CFMutableArrayRef> copy(newPlistArray(options));
        for (const void* value : asArray(object, "CFPropertyListCreateDeepCopy")->values()) {
            CFRef<CFTypeRef> item(deepCopy(value, options));
            asArray(copy.get(), "CFPropertyListCreateDeepCopy")->append(item.get());
        }
        return copy.release();
    }
    case kDictionaryTypeID: {
        CFRef<CFMutableDictionaryRef> copy(newPlistDictionary(options));
        Dictionary* target = asDictionary(copy.get(), "CFPropertyListCreateDeepCopy");
        asDictionary(object, "CFPropertyListCreateDeepCopy")
            ->forEach([&](const void* key, const void* value) {
                CFRef<CFTypeRef> item(deepCopy(value, options));
                target->set(key, item.get());
            });
        return copy.release();
    }
    case kDataTypeID: {
        const Data* data = asData(object, "CFPropertyListCreateDeepCopy");
        return newPlistData(data->bytes(), data->length(), options);
    }
    default:  // the other property-list types are immutable
        return CFRetain(object);
    }
}

}  // namespace

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error) {
    // Cleared up front, so that after a success the caller finds null and not a stale pointer.
    if (error) *error = nullptr;
    const Data* input = asData(data, "CFPropertyListCreateWithData");
    const unsigned char* bytes = input->bytes();
    size_t length = input->length();
    if (length == 0) {
        reportPlistError(error, kCFPropertyListReadCorruptError, "empty property list");
        return nullptr;
    }
    // Checked before either reader runs. The limit of 16777216 bytes also keeps the length within
    // the int that the XML reader casts it to.
    if (length > kMaxPlistBytes) {
        reportPlistError(error, kCFPropertyListReadCorruptError,
                         "property list larger than " + std::to_string(kMaxPlistBytes) + " bytes");
        return nullptr;
    }
    std::string why;
    CFPropertyListRef result = nullptr;
    CFPropertyListFormat found;
    // Tests the six letters alone; the version characters after them are left to the binary
    // reader.
    if (startsWith(bytes, length, "bplist")) {
        found = kCFPropertyListBinaryFormat_v1_0;
        result = readBinaryPlist(bytes, length, options, why);
    } else if (looksLikeXml(bytes, length)) {
        found = kCFPropertyListXMLFormat_v1_0;
        result = readXmlPlist(bytes, length, options, why);
    } else {
        reportPlistError(error, kCFPropertyListReadCorruptError,
                         "not an XML or binary property list");
        return nullptr;
    }
    // Both readers return null on failure; the general text stands in when no reason was given.
    if (!result) {
        reportPlistError(error, kCFPropertyListReadCorruptError,
                         why.empty() ? "malformed property list" : why);
        return nullptr;
    }
    // Set just on success, so a failed call leaves the caller's variable untouched.
    if (format) *format = found;
    return result;
}

CFDataRef CFPropertyListCreateData(CFAllocatorRef, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags, CFErrorRef* error) {
    if (error) *error = nullptr;
    // The OpenStep format is turned away here, although CFPropertyListIsValid accepts it, because
    // there is no writer for it.
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0) {
        reportPlistError(error, kCFPropertyListWriteStreamError,
                         "property lists are written only as XML or binary");
        return nullptr;
    }
    std::string why;
    // The writers depend on this check: the binary one emits nothing for an unknown type, which
    // would leave a broken object, and would recurse without end on a cycle. It also catches a
    // null property list.
    if (!checkPlist(propertyList, format, why)) {
        reportPlistError(error, kCFPropertyListWriteStreamError, "invalid property list: " + why);
        return nullptr;
    }
    std::string bytes = format == kCFPropertyListXMLFormat_v1_0 ? writeXmlPlist(propertyList)
                                                                : writeBinaryPlist(propertyList);
    return makeData(reinterpret_cast<const UInt8*>(bytes.data()), bytes.size(), false);
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
    if (format != kCFPropertyListXMLFormat_v1_0 && format != kCFPropertyListBinaryFormat_v1_0 &&
        format != kCFPropertyListOpenStepFormat) {
        return false;
    }
    // The reason is required by checkPlist but has no way out through this function, so it is
    // dropped.
    std::string why;
    return checkPlist(plist, format, why);
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption) {
    std::string why;
    // Checks against the binary format because it puts no limit on characters: a string that XML
    // could not carry can still be copied. A refused tree gives null without a reason.
    if (!checkPlist(propertyList, kCFPropertyListBinaryFormat_v1_0, why)) return nullptr;
    return deepCopy(propertyList, mutabilityOption);
}
