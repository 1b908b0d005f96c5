// Hand-built protobuf encodings, so tests state the exact bytes they feed
// and expect.
#ifndef LX_TESTS_SCHEMA_WIRE_H
#define LX_TESTS_SCHEMA_WIRE_H

#include <cstdint>
#include <cstring>
#include <string>

class Wire {
public:
    enum Type { kVarint = 0, kFixed64 = 1, kLength = 2, kEndGroup = 4, kFixed32 = 5 };

    Wire& varint(uint64_t value) {
        do {
            uint8_t byte = value & 0x7F;
            value >>= 7;
            if (value != 0) byte |= 0x80;
            bytes_.push_back(static_cast<char>(byte));
        } while (value != 0);
        return *this;
    }
    Wire& tag(int field, Type type) { return varint(static_cast<uint64_t>(field) << 3 | type); }
    // Negative values go out sign-extended to 64 bits, as int32 and int64 do.
    Wire& number(int field, int64_t value) {
        return tag(field, kVarint).varint(static_cast<uint64_t>(value));
    }
    Wire& text(int field, const std::string& value) {
        tag(field, kLength).varint(value.size());
        bytes_ += value;
        return *this;
    }
    Wire& fixed64(int field, double value) {
        tag(field, kFixed64);
        return raw64(value);
    }
    Wire& raw64(double value) {
        char buffer[8];
        std::memcpy(buffer, &value, sizeof buffer);
        bytes_.append(buffer, sizeof buffer);
        return *this;
    }
    Wire& append(const std::string& raw) {
        bytes_ += raw;
        return *this;
    }

    const std::string& str() const { return bytes_; }
    const char* data() const { return bytes_.data(); }
    int size() const { return static_cast<int>(bytes_.size()); }

private:
    std::string bytes_;
};

// A packed run of varints under `field`.
inline std::string packedVarints(int field, std::initializer_list<int64_t> values) {
    Wire body;
    for (int64_t value : values) body.varint(static_cast<uint64_t>(value));
    return Wire().text(field, body.str()).str();
}

#endif  // LX_TESTS_SCHEMA_WIRE_H
