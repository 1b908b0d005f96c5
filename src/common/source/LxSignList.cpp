#include <cstring>
#include <vector>

#include "LxLogging.h"
#include "LxSignatrue.h"
#include "LxUtil.h"

namespace lum {
namespace obrix {

namespace {

// The size NewDecryptStr deciphers in place.
constexpr size_t kDecipherBufferSize = 40960;

// An entry that cannot be deciphered (plain text, enciphered on another
// machine, damaged, too large for the buffer) or that deciphers to nothing
// is kept as an empty entry: the list stays in use, and an empty entry
// matches no name.
void SetDecipheredList(google::protobuf::RepeatedPtrField<std::string>& list,
                       const google::protobuf::RepeatedPtrField<std::string>& entries, const char* fn) {
    list.Clear();
    std::vector<char> buffer(kDecipherBufferSize);
    int index = 0;
    for (const std::string& entry : entries) {
        ++index;
        // Skipped without a line, but not dropped: a list of nothing but
        // such entries must not read as an empty list, which passes any
        // trusted signer.
        if (entry.size() >= kDecipherBufferSize) {
            list.Add(std::string());
            continue;
        }
        std::fill(buffer.begin(), buffer.end(), '\0');
        std::memcpy(buffer.data(), entry.data(), entry.size());
        const bool deciphered = NewDecryptStr(buffer.data()) == 0;
        // The deciphered text ends at the first NUL; the last byte stays one.
        buffer.back() = '\0';
        if (!deciphered || buffer[0] == '\0') {
            LXLOG(LX_LOG_WARNING, fn, "entry %d %s, it matches no signer", index,
                  deciphered ? "is empty" : "cannot be deciphered");
            list.Add(std::string());
            continue;
        }
        LXLOG(LX_LOG_INFO, fn, "set %s signature", buffer.data());
        list.Add(std::string(buffer.data()));
    }
}

}  // namespace

void LxSignatrue::setBlackListEncrypt(const google::protobuf::RepeatedPtrField<std::string>& entries) {
    SetDecipheredList(blackList, entries, "setBlackListEncrypt");
}

void LxSignatrue::setWhiteListEncrypt(const google::protobuf::RepeatedPtrField<std::string>& entries) {
    SetDecipheredList(whiteList, entries, "setWhiteListEncrypt");
}

}  // namespace obrix
}  // namespace lum
