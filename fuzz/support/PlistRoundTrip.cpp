/*
 * Checks that CoreFoundation's property list reader and writer agree with each other on arbitrary
 * bytes. The input is parsed twice, immutable and mutable, and both readings must accept or refuse
 * it alike. An accepted list is deep-copied, then written as XML and as binary; each result is
 * read back, compared with the list and written once more. The comparison allows for what XML does
 * to dates. A broken property aborts through FUZZ_CHECK, while a refused input simply ends the
 * run.
 */
#include "PlistRoundTrip.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "CFRef.h"
#include "FuzzCheck.h"

namespace lxfuzz {
namespace {

// Reports whether an error was made apart from the list, so a caller can check that exactly one of
// the two came back.
CFRef<CFPropertyListRef> parse(CFDataRef data, CFOptionFlags options, CFPropertyListFormat* format,
                               bool* errorMade) {
    CFRef<CFErrorRef> error;
    CFRef<CFPropertyListRef> list(CFPropertyListCreateWithData(kCFAllocatorDefault, data, options,
                                                               format, error.initializeInto()));
    *errorMade = static_cast<bool>(error);
    return list;
}

bool sameBytes(CFDataRef a, CFDataRef b) {
    return CFDataGetLength(a) == CFDataGetLength(b) &&
           std::memcmp(CFDataGetBytePtr(a), CFDataGetBytePtr(b),
                       static_cast<size_t>(CFDataGetLength(a))) == 0;
}

CFAbsoluteTime asXmlKeepsIt(CFAbsoluteTime at) {
    const double whole = std::floor(at);
    return std::isfinite(whole) && std::fabs(whole) <= 9.0e15 ? whole : 0;
}

}  // namespace

// `a` is the list before writing and `b` the one read back; the order matters, because only the
// dates of `a` are rounded. For XML, containers are walked by hand, since CFEqual on a whole array
// or dictionary would compare the dates inside it exactly.
bool sameAfterWriting(CFTypeRef a, CFTypeRef b, CFPropertyListFormat format) {
    if (format != kCFPropertyListXMLFormat_v1_0 || CFGetTypeID(a) != CFGetTypeID(b))
        return CFEqual(a, b);
    const CFTypeID type = CFGetTypeID(a);
    if (type == CFDateGetTypeID())
        return asXmlKeepsIt(CFDateGetAbsoluteTime(static_cast<CFDateRef>(a))) ==
               CFDateGetAbsoluteTime(static_cast<CFDateRef>(b));
    if (type == CFArrayGetTypeID()) {
        const CFArrayRef x = static_cast<CFArrayRef>(a), y = static_cast<CFArrayRef>(b);
        if (CFArrayGetCount(x) != CFArrayGetCount(y)) return false;
        for (CFIndex i = 0; i < CFArrayGetCount(x); ++i)
            if (!sameAfterWriting(CFArrayGetValueAtIndex(x, i), CFArrayGetValueAtIndex(y, i),
                                  format))
                return false;
        return true;
    }
    if (type == CFDictionaryGetTypeID()) {
        const CFDictionaryRef x = static_cast<CFDictionaryRef>(a),
                              y = static_cast<CFDictionaryRef>(b);
        const CFIndex count = CFDictionaryGetCount(x);
        if (count != CFDictionaryGetCount(y)) return false;
        std::vector<const void*> keys(static_cast<size_t>(count)),
            values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(x, keys.data(), values.data());
        for (CFIndex i = 0; i < count; ++i) {
            // Looked up by key, as two equal dictionaries need not list their entries in the same
            // order. With equal counts, finding each key of `x` in `y` also rules out extra keys
            // in `y`.
            const void* other = CFDictionaryGetValue(y, keys[i]);
            if (other == nullptr || !sameAfterWriting(values[i], other, format)) return false;
        }
        return true;
    }
    return CFEqual(a, b);
}

namespace {

const char* formatName(CFPropertyListFormat format) {
    return format == kCFPropertyListXMLFormat_v1_0 ? "XML" : "binary";
}

void checkWrittenAs(CFPropertyListRef list, CFPropertyListFormat format) {
    const bool valid = CFPropertyListIsValid(list, format);
    CFRef<CFErrorRef> error;
    CFRef<CFDataRef> written(
        CFPropertyListCreateData(kCFAllocatorDefault, list, format, 0, error.initializeInto()));
    // Validity and writing must agree in both directions: a list called valid has to be written,
    // and one called invalid has to be refused.
    FUZZ_CHECK(valid == static_cast<bool>(written), "%s: IsValid says %d but writing %s",
               formatName(format), valid, written ? "succeeded" : "failed");
    FUZZ_CHECK(static_cast<bool>(written) != static_cast<bool>(error),
               "%s: a failed write must make an error", formatName(format));
    if (!written) return;

    CFPropertyListFormat readFormat = 0;
    bool errorMade = false;
    CFRef<CFPropertyListRef> reread =
        parse(written.get(), kCFPropertyListImmutable, &readFormat, &errorMade);
    FUZZ_CHECK(reread, "%s: what was written cannot be read back", formatName(format));
    FUZZ_CHECK(readFormat == format, "%s: read back as format %ld", formatName(format), readFormat);
    FUZZ_CHECK(sameAfterWriting(list, reread.get(), format), "%s: what was read back differs",
               formatName(format));

    // Compared with the first output and not with the fuzz input, which may spell the same list
    // differently. Dates were already rounded by the first write, so a second one has nothing left
    // to change.
    CFRef<CFDataRef> rewritten(
        CFPropertyListCreateData(kCFAllocatorDefault, reread.get(), format, 0, nullptr));
    FUZZ_CHECK(rewritten && sameBytes(written.get(), rewritten.get()),
               "%s: writing the list read back gives other bytes", formatName(format));
}

}  // namespace

void checkPlistRoundTrip(const uint8_t* data, size_t size) {
    // The data object borrows the fuzzer's buffer: kCFAllocatorNull keeps it from freeing the
    // bytes, which must outlive it.
    CFRef<CFDataRef> input(CFDataCreateWithBytesNoCopy(
        kCFAllocatorDefault, data, static_cast<CFIndex>(size), kCFAllocatorNull));
    FUZZ_CHECK(input, "cannot wrap the input");

    CFPropertyListFormat format = 0;
    bool errorMade = false;
    CFRef<CFPropertyListRef> list =
        parse(input.get(), kCFPropertyListImmutable, &format, &errorMade);
    FUZZ_CHECK(static_cast<bool>(list) != errorMade,
               "a refused input must make an error, an accepted one none");

    // The mutability options change the containers made, never what is accepted.
    bool mutableErrorMade = false;
    CFRef<CFPropertyListRef> mutableList =
        parse(input.get(), kCFPropertyListMutableContainersAndLeaves, nullptr, &mutableErrorMade);
    FUZZ_CHECK(static_cast<bool>(list) == static_cast<bool>(mutableList),
               "immutable and mutable reading disagree about the input");
    // A refusal is a valid outcome once both readings agree on it; the checks below need a list.
    if (!list) return;
    FUZZ_CHECK(
        format == kCFPropertyListXMLFormat_v1_0 || format == kCFPropertyListBinaryFormat_v1_0,
        "unexpected format %ld", format);
    FUZZ_CHECK(CFEqual(list.get(), mutableList.get()), "mutable reading gives another list");

    // Everything the readers accept has string keys and no cycles, which
    // the binary format can always hold.
    FUZZ_CHECK(CFPropertyListIsValid(list.get(), kCFPropertyListBinaryFormat_v1_0),
               "an accepted list is not valid for the binary format");

    CFRef<CFPropertyListRef> copy(CFPropertyListCreateDeepCopy(kCFAllocatorDefault, list.get(),
                                                               kCFPropertyListMutableContainers));
    FUZZ_CHECK(copy && CFEqual(list.get(), copy.get()), "a deep copy differs");

    checkWrittenAs(list.get(), kCFPropertyListXMLFormat_v1_0);
    checkWrittenAs(list.get(), kCFPropertyListBinaryFormat_v1_0);
}

}  // namespace lxfuzz
