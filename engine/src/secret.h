// Bytes that must not linger in memory (client key, proxy password): wiped
// when replaced or destroyed. Kept in a vector, not a string, so a move never
// leaves a copy in a small-string buffer. Always NUL-terminated for C callers.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <vector>

namespace lxfb {

class Secret {
public:
    Secret() : bytes_(1, '\0') {}
    Secret(const char* data, size_t size) {
        bytes_.reserve(size + 1);
        bytes_.assign(data, data + size);
        bytes_.push_back('\0');
    }
    Secret(const Secret& other) = default;
    Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {
        other.bytes_.assign(1, '\0');
    }
    Secret& operator=(const Secret& other) {
        if (this != &other) {
            wipe();
            bytes_ = other.bytes_;
        }
        return *this;
    }
    Secret& operator=(Secret&& other) noexcept {
        if (this != &other) {
            wipe();
            bytes_ = std::move(other.bytes_);
            other.bytes_.assign(1, '\0');
        }
        return *this;
    }
    ~Secret() { wipe(); }

    bool empty() const { return size() == 0; }
    size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
    const char* data() const { return bytes_.data(); }
    const char* c_str() const { return bytes_.data(); }

private:
    void wipe() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_.assign(1, '\0');
    }

    std::vector<char> bytes_;
};

}  // namespace lxfb
