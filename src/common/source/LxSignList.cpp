#include <cstring>
#include <vector>

#include "LxKeyFault.h"
#include "LxSignEntries.h"
#include "LxLogging.h"
#include "LxSignatrue.h"
#include "LxUtil.h"

namespace lum {
namespace obrix {

namespace {

// The size NewDecryptStr deciphers in place.
constexpr size_t kDecipherBufferSize = 40960;

// An entry that cannot be deciphered (plain text, enciphered on another
// machine, damaged, too large for the buffer) is kept as
// kUndecipherableEntry, so the list stays in use and fails closed: on the
// allow list it admits nobody, on the deny list it refuses every signer
// (ListMatches). An entry that deciphers to "" is kept as "", which matches
// every name, as an empty leading part does.
void SetDecipheredList(google::protobuf::RepeatedPtrField<std::string>& list,
                       const google::protobuf::RepeatedPtrField<std::string>& entries,
                       const char* fn, bool denyList) {
    list.Clear();
    std::vector<char> buffer(kDecipherBufferSize);
    int index = 0;
    for (const std::string& entry : entries) {
        ++index;
        // Skipped without a line, but not dropped: a list of nothing but
        // such entries must not read as an empty list, which passes any
        // trusted signer.
        if (entry.size() >= kDecipherBufferSize) {
            list.Add(std::string(kUndecipherableEntry, sizeof kUndecipherableEntry - 1));
            continue;
        }
        std::fill(buffer.begin(), buffer.end(), '\0');
        std::memcpy(buffer.data(), entry.data(), entry.size());
        const bool deciphered = NewDecryptStr(buffer.data()) == 0;
        // The deciphered text ends at the first NUL; the last byte stays one.
        buffer.back() = '\0';
        if (!deciphered) {
            logCipherKeyFault(fn);
            LXLOG(LX_LOG_WARNING, fn, "entry %d cannot be deciphered, it %s", index,
                  denyList ? "refuses every signer" : "admits no signer");
            list.Add(std::string(kUndecipherableEntry, sizeof kUndecipherableEntry - 1));
            continue;
        }
        LXLOG(LX_LOG_INFO, fn, "set %s signature", buffer.data());
        if (buffer[0] == '\0')
            LXLOG(LX_LOG_WARNING, fn, "entry %d is empty, it matches every signer", index);
        list.Add(std::string(buffer.data()));
    }
}

}  // namespace

void LxSignatrue::setBlackListEncrypt(
    const google::protobuf::RepeatedPtrField<std::string>& entries) {
    SetDecipheredList(blackList, entries, "setBlackListEncrypt", true);
}

void LxSignatrue::setWhiteListEncrypt(
    const google::protobuf::RepeatedPtrField<std::string>& entries) {
    SetDecipheredList(whiteList, entries, "setWhiteListEncrypt", false);
}

}  // namespace obrix
}  // namespace lum
