// The one bounds-checked reader for every parsed byte range: Mach-O, the
// signature blobs, ELF. Every accessor fails (returns false) instead of
// reading outside the view; offsets and lengths are added overflow-safely.
#ifndef LX_SECURITY_BYTE_VIEW_H
#define LX_SECURITY_BYTE_VIEW_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lxsec {

// a + b, false when it overflows.
inline bool checkedAdd(uint64_t a, uint64_t b, uint64_t& sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

// a * b, false when it overflows.
inline bool checkedMul(uint64_t a, uint64_t b, uint64_t& product) {
    return !__builtin_mul_overflow(a, b, &product);
}

class ByteView {
public:
    ByteView() = default;
    ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // True when [offset, offset + length) lies inside the view.
    bool contains(uint64_t offset, uint64_t length) const {
        uint64_t end;
        return checkedAdd(offset, length, end) && end <= size_;
    }

    // The sub-range [offset, offset + length).
    bool sub(uint64_t offset, uint64_t length, ByteView& out) const {
        if (!contains(offset, length)) return false;
        out = ByteView(data_ + offset, static_cast<size_t>(length));
        return true;
    }

    // The sub-range from offset to the end.
    bool tail(uint64_t offset, ByteView& out) const {
        if (offset > size_) return false;
        return sub(offset, size_ - offset, out);
    }

    bool u8(uint64_t offset, uint8_t& value) const {
        if (!contains(offset, 1)) return false;
        value = data_[offset];
        return true;
    }

    bool be32(uint64_t offset, uint32_t& value) const { return readBig(offset, 4, value); }
    bool be64(uint64_t offset, uint64_t& value) const { return readBig(offset, 8, value); }
    bool le16(uint64_t offset, uint16_t& value) const { return readLittle(offset, 2, value); }
    bool le32(uint64_t offset, uint32_t& value) const { return readLittle(offset, 4, value); }
    bool le64(uint64_t offset, uint64_t& value) const { return readLittle(offset, 8, value); }

    // Reads 16/32/64-bit numbers in the byte order the caller names.
    template <typename T>
    bool number(uint64_t offset, bool bigEndian, T& value) const {
        return bigEndian ? readBig(offset, sizeof(T), value) : readLittle(offset, sizeof(T), value);
    }

    // A NUL-terminated text starting at `offset`; the NUL must lie inside
    // the view and within `maxLength` bytes.
    bool cString(uint64_t offset, size_t maxLength, std::string& out) const {
        if (offset >= size_) return false;
        size_t available = size_ - static_cast<size_t>(offset);
        size_t limit = available < maxLength ? available : maxLength;
        const uint8_t* start = data_ + offset;
        for (size_t i = 0; i < limit; ++i) {
            if (start[i] == 0) {
                out.assign(reinterpret_cast<const char*>(start), i);
                return true;
            }
        }
        return false;
    }

private:
    template <typename T>
    bool readBig(uint64_t offset, size_t width, T& value) const {
        if (!contains(offset, width)) return false;
        T v = 0;
        for (size_t i = 0; i < width; ++i) v = static_cast<T>((v << 8) | data_[offset + i]);
        value = v;
        return true;
    }

    template <typename T>
    bool readLittle(uint64_t offset, size_t width, T& value) const {
        if (!contains(offset, width)) return false;
        T v = 0;
        for (size_t i = width; i-- > 0;) v = static_cast<T>((v << 8) | data_[offset + i]);
        value = v;
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace lxsec

#endif  // LX_SECURITY_BYTE_VIEW_H
