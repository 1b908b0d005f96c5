// CFDictionary and CFMutableDictionary.
#ifndef LXCF_DICTIONARY_H
#define LXCF_DICTIONARY_H

#include <CoreFoundation/CFDictionary.h>

#include <unordered_map>

#include "Object.h"

namespace lxcf {

// The map's hash and equality objects point back to the dictionary that owns them, so an instance
// has to stay at one address and must not be copied member by member.
class Dictionary final : public Object {
public:
    // NULL callbacks: raw pointers.
    Dictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
               const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable);
    ~Dictionary() override;

    bool isMutable() const { return mutable_; }
    // Null when none were given, so the result can be passed straight to the constructor of a
    // copy.
    const CFDictionaryKeyCallBacks* keyCallBacks() const {
        return hasKeyCallBacks_ ? &keyCallBacks_ : nullptr;
    }
    const CFDictionaryValueCallBacks* valueCallBacks() const {
        return hasValueCallBacks_ ? &valueCallBacks_ : nullptr;
    }

    size_t count() const { return map_.size(); }
    // NULL-safe lookup: false when absent.
    bool find(const void* key, const void** value) const;
    // Adds or replaces, retaining key and value as the callbacks say.
    void set(const void* key, const void* value);
    void remove(const void* key);
    void clear();

    // Walks the live map in no particular order; visit must not add or remove entries, since a
    // rehash or erase can invalidate the iteration.
    template <class F>
    void forEach(F&& visit) const {
        for (const auto& entry : map_) visit(entry.first, entry.second);
    }

    bool equals(const Object& other) const override;
    // Equal dictionaries have equal counts, so this agrees with equals, but {a: 1} and {b: 2} both
    // hash to 1.
    CFHashCode hash() const override { return map_.size(); }
    std::string describe() const override;

private:
    struct KeyHash {
        const Dictionary* owner;
        size_t operator()(const void* key) const;
    };
    struct KeyEqual {
        const Dictionary* owner;
        bool operator()(const void* a, const void* b) const;
    };

    bool valuesEqual(const void* a, const void* b) const;

    const bool mutable_;
    bool hasKeyCallBacks_;
    bool hasValueCallBacks_;
    CFDictionaryKeyCallBacks keyCallBacks_{};
    CFDictionaryValueCallBacks valueCallBacks_{};
    // Declared after the callback tables, so it is built after them and destroyed before them.
    std::unordered_map<const void*, const void*, KeyHash, KeyEqual> map_;
};

inline Dictionary* asDictionary(CFTypeRef cf, const char* function) {
    return checkedCast<Dictionary>(cf, kDictionaryTypeID, function);
}

inline CFMutableDictionaryRef dictionaryRef(Dictionary* dictionary) {
    return reinterpret_cast<CFMutableDictionaryRef>(const_cast<void*>(toRef(dictionary)));
}

}  // namespace lxcf

#endif  // LXCF_DICTIONARY_H
