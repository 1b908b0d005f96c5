#include "PlistTree.h"

#include <vector>

#include "Array.h"
#include "Data.h"
#include "Dictionary.h"
#include "Object.h"
#include "PlistLimits.h"
#include "String.h"

namespace lxcf {
namespace {

// True when every character may appear in an XML 1.0 document.
bool xmlCharacters(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size(); ++i) {
        // Made unsigned so that bytes of multi-byte characters compare as 0x80 and above, not as
        // negative numbers below 0x20.
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE) {
            return false;
        }
    }
    return true;
}

struct Checker {
    bool xml = false;               // strings must be representable in XML 1.0
    std::vector<const void*> path;  // containers from the top down to the current one
    std::string why;

    bool checkString(CFTypeRef string) {
        if (xml && !xmlCharacters(asString(string, "CFPropertyListIsValid")->utf8())) {
            why = "a string holds a character that XML 1.0 cannot carry";
            return false;
        }
        return true;
    }

    bool check(CFTypeRef object) {
        switch (CFGetTypeID(object)) {
        case kStringTypeID:
            return checkString(object);
        case kNumberTypeID:
        case kBooleanTypeID:
        case kDataTypeID:
        case kDateTypeID:
            return true;
        case kArrayTypeID:
            return enter(object) && checkArray(asArray(object, "CFPropertyListIsValid")) && leave();
        case kDictionaryTypeID:
            return enter(object) &&
                   checkDictionary(asDictionary(object, "CFPropertyListIsValid")) && leave();
        default:
            why = std::string("a ") + typeName(CFGetTypeID(object)) +
                  " is not a property-list object";
            return false;
        }
    }

    bool enter(const void* container) {
        // Compares with ancestors alone, so the same array may appear twice side by side, while
        // one that contains itself is refused.
        for (const void* ancestor : path) {
            if (ancestor == container) {
                why = "the property list contains a cycle";
                return false;
            }
        }
        // With 128 containers already on the path, this one would be level 129.
        if (path.size() >= kMaxPlistDepth) {
            why = "the property list is nested too deeply";
            return false;
        }
        path.push_back(container);
        return true;
    }

    bool leave() {
        path.pop_back();
        return true;
    }

    bool checkArray(const Array* array) {
        for (const void* value : array->values()) {
            if (!value) {
                why = "an array holds a NULL value";
                return false;
            }
            if (!check(value)) return false;
        }
        return true;
    }

    bool checkDictionary(const Dictionary* dictionary) {
        // Once this is false the callback skips the remaining entries, so the reason of the first
        // failure is not overwritten.
        bool ok = true;
        dictionary->forEach([&](const void* key, const void* value) {
            if (!ok) return;
            // The null test comes first because the type of a null key cannot be asked for.
            if (!key || CFGetTypeID(key) != kStringTypeID) {
                why = "a dictionary key is not a string";
                ok = false;
            } else if (!checkString(key)) {
                ok = false;
            } else if (!value) {
                why = "a dictionary holds a NULL value";
                ok = false;
            } else {
                ok = check(value);
            }
        });
        return ok;
    }
};

}  // namespace

// Both mutable options give a mutable array. The code that fills it goes through Array's own
// append, so it fills immutable results the same way.
CFMutableArrayRef newPlistArray(CFOptionFlags options) {
    return arrayRef(new Array(&kCFTypeArrayCallBacks, options != kCFPropertyListImmutable));
}

CFMutableDictionaryRef newPlistDictionary(CFOptionFlags options) {
    return dictionaryRef(new Dictionary(&kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks,
                                        options != kCFPropertyListImmutable));
}

// Unlike containers, data stays immutable under kCFPropertyListMutableContainers.
CFDataRef newPlistData(const unsigned char* bytes, size_t length, CFOptionFlags options) {
    return makeData(bytes, length, options == kCFPropertyListMutableContainersAndLeaves);
}

bool checkPlist(CFTypeRef plist, CFPropertyListFormat format, std::string& why) {
    if (!plist) {
        why = "no property list";
        return false;
    }
    Checker checker;
    // Other formats skip the character test, so a string with a control character passes for
    // binary.
    checker.xml = format == kCFPropertyListXMLFormat_v1_0;
    bool ok = checker.check(plist);
    // Replaces whatever the caller had in why, with an empty string on success.
    why = checker.why;
    return ok;
}

}  // namespace lxcf
