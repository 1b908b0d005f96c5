#include "Dictionary.h"

#include <functional>
#include <new>
#include <vector>

#include "String.h"
#include "TypeCallBacks.h"

namespace lxcf {

// The hash and equality objects keep a pointer to this dictionary and read the callback tables
// when they run. The map is still empty while the body fills the tables in, so neither runs too
// early. The tables are copied, so the caller's structs need not outlive the call.
Dictionary::Dictionary(const CFDictionaryKeyCallBacks* keyCallBacks,
                       const CFDictionaryValueCallBacks* valueCallBacks, bool isMutable)
    : Object(kDictionaryTypeID, false),
      mutable_(isMutable),
      hasKeyCallBacks_(keyCallBacks != nullptr),
      hasValueCallBacks_(valueCallBacks != nullptr),
      map_(0, KeyHash{this}, KeyEqual{this}) {
    if (keyCallBacks) keyCallBacks_ = *keyCallBacks;
    if (valueCallBacks) valueCallBacks_ = *valueCallBacks;
}

Dictionary::~Dictionary() { clear(); }

// Without a hash callback the pointer itself is hashed. Keys that the equality callback calls
// equal must also hash alike, or a lookup may search the wrong bucket.
size_t Dictionary::KeyHash::operator()(const void* key) const {
    const CFDictionaryKeyCallBacks& cb = owner->keyCallBacks_;
    if (owner->hasKeyCallBacks_ && cb.hash) return cb.hash(key);
    return std::hash<const void*>()(key);
}

bool Dictionary::KeyEqual::operator()(const void* a, const void* b) const {
    // The same pointer counts as equal without asking the callback, so the callback only sees
    // distinct pointers.
    if (a == b) return true;
    const CFDictionaryKeyCallBacks& cb = owner->keyCallBacks_;
    return owner->hasKeyCallBacks_ && cb.equal && cb.equal(a, b);
}

bool Dictionary::valuesEqual(const void* a, const void* b) const {
    if (a == b) return true;
    return hasValueCallBacks_ && valueCallBacks_.equal && valueCallBacks_.equal(a, b);
}

// Leaves *value untouched when the key is absent, so callers set their own default first. The
// value is handed out without being retained.
bool Dictionary::find(const void* key, const void** value) const {
    auto found = map_.find(key);
    if (found == map_.end()) return false;
    if (value) *value = found->second;
    return true;
}

void Dictionary::set(const void* key, const void* value) {
    // Retain the new pair before releasing the old one: they may be the same objects.
    const void* newValue = hasValueCallBacks_ && valueCallBacks_.retain
                               ? valueCallBacks_.retain(nullptr, value)
                               : value;
    auto found = map_.find(key);
    if (found != map_.end()) {
        const void* oldValue = found->second;
        // Only the value is swapped: the key already stored stays, and the key passed in is not
        // retained. The map holds the new value before the release callback runs.
        found->second = newValue;
        if (hasValueCallBacks_ && valueCallBacks_.release)
            valueCallBacks_.release(nullptr, oldValue);
        return;
    }
    // The key is retained only when it really enters the map. What the callback returns is what
    // gets stored, as it may differ from the pointer passed in.
    const void* newKey =
        hasKeyCallBacks_ && keyCallBacks_.retain ? keyCallBacks_.retain(nullptr, key) : key;
    map_.emplace(newKey, newValue);
}

void Dictionary::remove(const void* key) {
    auto found = map_.find(key);
    if (found == map_.end()) return;
    // Both pointers are saved and the entry erased before anything is released. The key has to be
    // alive while the map unlinks it, and a release callback that looks into this dictionary no
    // longer finds the entry.
    const void* oldKey = found->first;
    const void* oldValue = found->second;
    map_.erase(found);
    if (hasKeyCallBacks_ && keyCallBacks_.release) keyCallBacks_.release(nullptr, oldKey);
    if (hasValueCallBacks_ && valueCallBacks_.release) valueCallBacks_.release(nullptr, oldValue);
}

void Dictionary::clear() {
    // The pairs move to a list and the map is emptied first, so the release callbacks run against
    // an empty dictionary and cannot disturb the loop.
    std::vector<std::pair<const void*, const void*>> old(map_.begin(), map_.end());
    map_.clear();
    for (const auto& entry : old) {
        if (hasKeyCallBacks_ && keyCallBacks_.release) keyCallBacks_.release(nullptr, entry.first);
        if (hasValueCallBacks_ && valueCallBacks_.release)
            valueCallBacks_.release(nullptr, entry.second);
    }
}

bool Dictionary::equals(const Object& other) const {
    const Dictionary& that = static_cast<const Dictionary&>(other);
    // With equal counts, finding each key of one side in the other is enough, because the keys
    // within a dictionary are distinct. {a: 1, b: 2} and {a: 1, c: 2} have the same count but fail
    // at b.
    if (map_.size() != that.map_.size()) return false;
    for (const auto& entry : map_) {
        const void* value;
        // value is read only after find has returned true and filled it in.
        if (!that.find(entry.first, &value) || !valuesEqual(entry.second, value)) return false;
    }
    return true;
}

std::string Dictionary::describe() const {
    // Falls back to the default text when there is no description callback or it returns null. A
    // returned string belongs to this code, so it is released once its text has been copied out.
    auto text = [](CFDictionaryCopyDescriptionCallBack copy, const void* value) {
        if (copy) {
            CFStringRef description = copy(value);
            if (description) {
                std::string out = asString(description, "CFCopyDescription")->utf8();
                CFRelease(description);
                return out;
            }
        }
        return defaultDescription("value", value);
    };
    std::string out = "{";
    bool first = true;
    // Follows the order of the hash map, so equal dictionaries may list their entries differently.
    for (const auto& entry : map_) {
        if (!first) out += ", ";
        first = false;
        out += text(hasKeyCallBacks_ ? keyCallBacks_.copyDescription : nullptr, entry.first);
        out += " = ";
        out += text(hasValueCallBacks_ ? valueCallBacks_.copyDescription : nullptr, entry.second);
    }
    return out + "}";
}

}  // namespace lxcf

using namespace lxcf;

namespace {

Dictionary* mutableDictionary(CFMutableDictionaryRef theDict, const char* function) {
    Dictionary* dictionary = asDictionary(theDict, function);
    if (!dictionary->isMutable()) fatal(function, "immutable dictionary");
    return dictionary;
}

Dictionary* copyOf(const Dictionary* source, bool isMutable) {
    Dictionary* copy =
        new (std::nothrow) Dictionary(source->keyCallBacks(), source->valueCallBacks(), isMutable);
    if (!copy) return nullptr;
    // Going through set retains each key and value again, so the copy holds references of its own.
    source->forEach([copy](const void* key, const void* value) { copy->set(key, value); });
    return copy;
}

}  // namespace

// Filled by position: version, retain, release, description, equality, hash. CFEqual and CFHash
// belong together, since equal keys must hash alike.
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, retainCallBack, releaseCallBack, CFCopyDescription, CFEqual, CFHash};
// Strings are immutable, so retaining a key is as good as copying it.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, retainCallBack, releaseCallBack, CFCopyDescription, CFEqual, CFHash};
// There is no hash entry because values are only compared, never hashed.
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, retainCallBack, releaseCallBack, CFCopyDescription, CFEqual};

CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeID; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
    Dictionary* dictionary = new (std::nothrow) Dictionary(keyCallBacks, valueCallBacks, false);
    if (!dictionary) return nullptr;
    // For a duplicate key the later value wins and the first key object stays. Keys a, b, a with
    // values 1, 2, 3 give {a = 3, b = 2} and a count of 2, not 3.
    for (CFIndex i = 0; i < numValues; ++i) dictionary->set(keys[i], values[i]);
    return dictionaryRef(dictionary);
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    Dictionary* source = asDictionary(theDict, "CFDictionaryCreateCopy");
    // An immutable dictionary cannot change, so a further reference serves as the copy.
    if (!source->isMutable()) return static_cast<CFDictionaryRef>(CFRetain(theDict));
    return dictionaryRef(copyOf(source, false));
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    // The capacity is only checked for sign and sets no limit.
    if (capacity < 0) return nullptr;
    return dictionaryRef(new (std::nothrow) Dictionary(keyCallBacks, valueCallBacks, true));
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict) {
    Dictionary* source = asDictionary(theDict, "CFDictionaryCreateMutableCopy");
    if (capacity < 0) return nullptr;
    return dictionaryRef(copyOf(source, true));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    return static_cast<CFIndex>(asDictionary(theDict, "CFDictionaryGetCount")->count());
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    // Null is returned both for an absent key and for a stored null; CFDictionaryGetValueIfPresent
    // tells the two apart.
    const void* value = nullptr;
    asDictionary(theDict, "CFDictionaryGetValue")->find(key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                      const void** value) {
    return asDictionary(theDict, "CFDictionaryGetValueIfPresent")->find(key, value);
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    return asDictionary(theDict, "CFDictionaryContainsKey")->find(key, nullptr);
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    Dictionary* dictionary = asDictionary(theDict, "CFDictionaryContainsValue");
    const CFDictionaryValueCallBacks* cb = dictionary->valueCallBacks();
    bool found = false;
    // Values are not indexed, so this is a linear search, and forEach cannot stop early: the
    // remaining entries are still visited after a match.
    dictionary->forEach([&](const void*, const void* v) {
        if (v == value || (cb && cb->equal && cb->equal(v, value))) found = true;
    });
    return found;
}

// Each non-null array needs room for as many entries as CFDictionaryGetCount reports. keys[i] and
// values[i] belong to the same pair, and the pointers are not retained for the caller.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    size_t i = 0;
    asDictionary(theDict, "CFDictionaryGetKeysAndValues")
        ->forEach([&](const void* k, const void* v) {
            if (keys) keys[i] = k;
            if (values) values[i] = v;
            ++i;
        });
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void* context) {
    Dictionary* dictionary = asDictionary(theDict, "CFDictionaryApplyFunction");
    if (!applier) return;
    // The applier runs while the map is being iterated, so it must not add or remove entries.
    dictionary->forEach([&](const void* k, const void* v) { applier(k, v, context); });
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    Dictionary* dictionary = mutableDictionary(theDict, "CFDictionaryAddValue");
    // An existing entry is left as it is, unlike with CFDictionarySetValue.
    if (!dictionary->find(key, nullptr)) dictionary->set(key, value);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    mutableDictionary(theDict, "CFDictionarySetValue")->set(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    Dictionary* dictionary = mutableDictionary(theDict, "CFDictionaryReplaceValue");
    // The reverse of CFDictionaryAddValue: an absent key is ignored and nothing is added.
    if (dictionary->find(key, nullptr)) dictionary->set(key, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    mutableDictionary(theDict, "CFDictionaryRemoveValue")->remove(key);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    mutableDictionary(theDict, "CFDictionaryRemoveAllValues")->clear();
}
