// CFError.
#include <CoreFoundation/CFError.h>

#include <new>
#include <string>

#include "CFRef.h"
#include "Dictionary.h"
#include "Object.h"
#include "String.h"

namespace lxcf {
namespace {

// Keeps a domain, a code and a user info dictionary that are all fixed at construction. The texts
// are worked out from them on each call.
class Error final : public Object {
public:
    // A mutable userInfo is copied, so later changes to it do not reach the error, while an
    // immutable one is shared. Without one an empty dictionary is created, so that userInfo()
    // still has something to return.
    Error(CFStringRef domain, CFIndex code, CFDictionaryRef userInfo)
        : Object(kErrorTypeID, false),
          domain_(CFRef<CFStringRef>::retain(domain)),
          code_(code),
          userInfo_(userInfo ? CFDictionaryCreateCopy(nullptr, userInfo)
                             : CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                  &kCFTypeDictionaryKeyCallBacks,
                                                  &kCFTypeDictionaryValueCallBacks)) {}

    CFStringRef domain() const { return domain_.get(); }
    CFIndex code() const { return code_; }
    CFDictionaryRef userInfo() const { return userInfo_.get(); }

    // A string stored under `key`, or null.
    const String* text(CFStringRef key) const {
        // Null is possible here if creating the dictionary failed in the constructor.
        if (!userInfo_) return nullptr;
        return dynamicCast<const String>(CFDictionaryGetValue(userInfo_.get(), key), kStringTypeID);
    }

    // Takes the first text that fits: the localized description alone, then the prefix with the
    // failure reason, then the prefix with domain and code. Code 2 in NSPOSIXErrorDomain without
    // user info ends in "(NSPOSIXErrorDomain error 2.)"; with a description "No such file" it ends
    // in "(NSPOSIXErrorDomain error 2 - No such file)".
    std::string description() const {
        if (const String* localized = text(kCFErrorLocalizedDescriptionKey))
            return localized->utf8();
        const std::string prefix = "The operation couldn\u2019t be completed.";
        if (const String* reason = text(kCFErrorLocalizedFailureReasonKey)) {
            return prefix + " " + reason->utf8();
        }
        std::string out = prefix + " (" + asString(domain_.get(), "CFError")->utf8() + " error " +
                          std::to_string(code_);
        if (const String* detail = text(kCFErrorDescriptionKey))
            return out + " - " + detail->utf8() + ")";
        return out + ".)";
    }

    // The user info takes no part, so errors with the same domain and code are equal even if their
    // texts differ.
    bool equals(const Object& other) const override {
        const Error& that = static_cast<const Error&>(other);
        return code_ == that.code_ && CFEqual(domain_.get(), that.domain_.get());
    }
    // Equal errors have equal codes, so this agrees with equals; the same code in two domains
    // merely collides.
    CFHashCode hash() const override { return static_cast<CFHashCode>(code_); }
    std::string describe() const override {
        return "Error Domain=" + asString(domain_.get(), "CFError")->utf8() +
               " Code=" + std::to_string(code_) + " \"" + description() + "\"";
    }

private:
    const CFRef<CFStringRef> domain_;
    const CFIndex code_;
    const CFRef<CFDictionaryRef> userInfo_;
};

Error* asError(CFTypeRef cf, const char* function) {
    return checkedCast<Error>(cf, kErrorTypeID, function);
}

}  // namespace
}  // namespace lxcf

using namespace lxcf;

// The platform's documented values of these keys and domains.
const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("NSPOSIXErrorDomain");
const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("NSOSStatusErrorDomain");
const CFErrorDomain kCFErrorDomainMach = CFSTR("NSMachErrorDomain");
const CFErrorDomain kCFErrorDomainCocoa = CFSTR("NSCocoaErrorDomain");
const CFStringRef kCFErrorDescriptionKey = CFSTR("NSDescription");
const CFStringRef kCFErrorLocalizedDescriptionKey = CFSTR("NSLocalizedDescription");
const CFStringRef kCFErrorLocalizedFailureReasonKey = CFSTR("NSLocalizedFailureReason");
const CFStringRef kCFErrorUnderlyingErrorKey = CFSTR("NSUnderlyingError");

CFTypeID CFErrorGetTypeID(void) { return kErrorTypeID; }

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo) {
    // Called for the type check alone, here and on the next line, so a wrong argument is reported
    // under this function's name before the constructor uses it.
    asString(domain, "CFErrorCreate");
    if (userInfo) asDictionary(userInfo, "CFErrorCreate");
    Error* error = new (std::nothrow) Error(domain, code, userInfo);
    return reinterpret_cast<CFErrorRef>(const_cast<void*>(toRef(error)));
}

CFErrorRef CFErrorCreateWithUserInfoKeysAndValues(CFAllocatorRef allocator, CFErrorDomain domain,
                                                  CFIndex code, const void* const* userInfoKeys,
                                                  const void* const* userInfoValues,
                                                  CFIndex numUserInfoValues) {
    // The const_casts only fit the parameter types, as CFDictionaryCreate just reads the arrays. A
    // negative count, or a null array with a positive count, gives null and so no error object.
    CFRef<CFDictionaryRef> userInfo(CFDictionaryCreate(
        nullptr, const_cast<const void**>(userInfoKeys), const_cast<const void**>(userInfoValues),
        numUserInfoValues, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    if (!userInfo) return nullptr;
    // This dictionary is immutable, so the error shares it instead of copying the entries again.
    return CFErrorCreate(allocator, domain, code, userInfo.get());
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    // Returned without a retain, so it is good only while the error holds it.
    return asError(err, "CFErrorGetDomain")->domain();
}

CFIndex CFErrorGetCode(CFErrorRef err) { return asError(err, "CFErrorGetCode")->code(); }

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    // Retained for the caller, who has to release it, unlike the result of CFErrorGetDomain.
    return static_cast<CFDictionaryRef>(CFRetain(asError(err, "CFErrorCopyUserInfo")->userInfo()));
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    // Builds a new string from description() on each call; nothing is cached in the error.
    return makeString(asError(err, "CFErrorCopyDescription")->description());
}
