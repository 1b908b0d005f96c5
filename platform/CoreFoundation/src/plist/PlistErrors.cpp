/*
 * Wraps a message in a Cocoa-domain CFError with a single user-info entry, returning before it
 * creates any object when the caller passed no error pointer.
 */
#include "PlistErrors.h"

#include <CoreFoundation/CFPropertyList.h>

#include "CFRef.h"
#include "String.h"

namespace lxcf {

void reportPlistError(CFErrorRef* out, CFIndex code, const std::string& message) {
    if (!out) return;
    CFRef<CFStringRef> text(makeString(message));
    const void* keys[] = {kCFErrorDescriptionKey};
    const void* values[] = {text.get()};
    *out =
        CFErrorCreateWithUserInfoKeysAndValues(nullptr, kCFErrorDomainCocoa, code, keys, values, 1);
}

}  // namespace lxcf
