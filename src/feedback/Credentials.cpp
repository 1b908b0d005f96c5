#include "Credentials.h"

#include <cstring>
#include <memory>

#include "LxKeyFault.h"
#include "LxUtil.h"

namespace lum {
namespace obrix {
namespace {

// A zeroed cipher buffer that is wiped when it goes out of scope.
class CipherBuffer {
public:
    CipherBuffer() : bytes_(new char[kCipherBufferSize]()) {}
    ~CipherBuffer() { wipeSecret(bytes_.get(), kCipherBufferSize); }
    CipherBuffer(const CipherBuffer&) = delete;
    CipherBuffer& operator=(const CipherBuffer&) = delete;

    char* data() { return bytes_.get(); }

    // Copies `text` to the start; false when it would not leave a NUL.
    bool assign(const std::string& text) {
        if (text.size() >= kCipherBufferSize) return false;
        memcpy(bytes_.get(), text.data(), text.size());
        return true;
    }

private:
    std::unique_ptr<char[]> bytes_;
};

}  // namespace

bool decipherCredential(const std::string& enciphered, std::string& plain) {
    plain.clear();
    CipherBuffer buffer;
    if (!buffer.assign(enciphered)) return false;
    if (NewDecryptStr(buffer.data()) != 0) logCipherKeyFault("decipherCredential");
    plain.assign(buffer.data());
    return true;
}

bool encipherCredential(const std::string& plain, std::string& enciphered) {
    CipherBuffer input;
    CipherBuffer output;
    if (!input.assign(plain)) return false;
    if (NewEncryptStr(input.data(), output.data(), static_cast<int>(kCipherBufferSize)) != 0) {
        logCipherKeyFault("encipherCredential");
        return false;
    }
    enciphered.assign(output.data());
    return true;
}

void wipeSecret(void* data, size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

void wipeSecret(std::string& text) {
    // Bytes past the length may still hold a longer value the string had.
    text.resize(text.capacity());
    if (!text.empty()) wipeSecret(&text[0], text.size());
    text.clear();
}

const char* maskedCredential(const char* text) {
    return text != nullptr && text[0] != '\0' ? "******" : "";
}

}  // namespace obrix
}  // namespace lum
