// CFString: immutable text held as UTF-8.
#ifndef LXCF_STRING_H
#define LXCF_STRING_H

#include <CoreFoundation/CFString.h>

#include <string>

#include "Object.h"

namespace lxcf {

class String final : public Object {
public:
    // `utf8` must be well-formed.
    String(std::string utf8, bool immortal);

    const std::string& utf8() const { return utf8_; }
    CFIndex utf16Length() const { return utf16Length_; }
    // Plain ASCII without NUL: the stored bytes are the C string itself.
    bool isPlainAscii() const { return plainAscii_; }

    bool equals(const Object& other) const override;
    CFHashCode hash() const override;
    std::string describe() const override { return utf8_; }

private:
    const std::string utf8_;
    const CFIndex utf16Length_;
    const bool plainAscii_;
};

// A +1 string from well-formed UTF-8.
CFStringRef makeString(std::string utf8);

inline const String* asString(CFTypeRef cf, const char* function) {
    return checkedCast<String>(cf, kStringTypeID, function);
}

// Literal order of UTF-16 code units, as the platform compares.
int compareUtf16Order(const std::string& a, const std::string& b);

}  // namespace lxcf

#endif  // LXCF_STRING_H
