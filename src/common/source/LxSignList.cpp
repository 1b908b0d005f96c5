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

void SetDecipheredList(google::protobuf::RepeatedPtrField<std::string>& list,
                       const google::protobuf::RepeatedPtrField<std::string>& entries, const char* fn) {
    list.Clear();
    std::vector<char> buffer(kDecipherBufferSize);
    for (const std::string& entry : entries) {
        if (entry.size() >= kDecipherBufferSize) continue;
        std::fill(buffer.begin(), buffer.end(), '\0');
        std::memcpy(buffer.data(), entry.data(), entry.size());
        NewDecryptStr(buffer.data());
        // The deciphered text ends at the first NUL; the last byte stays one.
        buffer.back() = '\0';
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
