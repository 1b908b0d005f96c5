// Dictionary entries in the order property lists are written: keys sorted
// as CFStringCompare sorts them.
#ifndef LXCF_SORTEDENTRIES_H
#define LXCF_SORTEDENTRIES_H

#include <algorithm>
#include <utility>
#include <vector>

#include "Dictionary.h"
#include "String.h"

namespace lxcf {

inline std::vector<std::pair<const String*, const void*>> sortedEntries(
    const Dictionary* dictionary) {
    std::vector<std::pair<const String*, const void*>> entries;
    entries.reserve(dictionary->count());
    dictionary->forEach([&](const void* key, const void* value) {
        entries.emplace_back(asString(key, "CFPropertyListCreateData"), value);
    });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return compareUtf16Order(a.first->utf8(), b.first->utf8()) < 0;
    });
    return entries;
}

}  // namespace lxcf

#endif  // LXCF_SORTEDENTRIES_H
