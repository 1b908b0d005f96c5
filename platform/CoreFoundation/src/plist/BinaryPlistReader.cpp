// A strict reader of binary property lists ("bplist00"). Every offset,
// length and reference is checked against the bounds of the object area
// before use; references may not form cycles; nesting and the number of
// objects produced are limited.
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "Array.h"
#include "CFRef.h"
#include "Date.h"
#include "Dictionary.h"
#include "Number.h"
#include "PlistFormats.h"
#include "PlistLimits.h"
#include "PlistTree.h"
#include "String.h"
#include "TextEncoding.h"

namespace lxcf {
namespace {

// Length of the "bplist00" magic and, through inObjects, the lowest offset an object may have.
constexpr size_t kHeaderSize = 8;
// Six bytes that the reader does not examine, two one-byte sizes and three 8-byte numbers: 6 + 2 +
// 24 = 32.
constexpr size_t kTrailerSize = 32;

// Reads by recursive descent from the top object. readTrailer must succeed first, because object
// and everything it calls rely on the sizes, object count and table offset validated there. The
// input bytes are borrowed and must stay alive while read runs. A failure travels up as NULL while
// its reason waits in why_.
class BinaryReader {
public:
    BinaryReader(const unsigned char* bytes, size_t length, CFOptionFlags options)
        : bytes_(bytes), length_(length), options_(options) {}

    // On success why comes back empty, since only fail fills why_.
    CFPropertyListRef read(std::string& why) {
        CFTypeRef result = nullptr;
        if (readTrailer()) result = object(top_, 0);
        why = why_;
        return result;
    }

private:
    // Keeps the first reason, so callers that fail while unwinding cannot replace it. Returning
    // false lets a bool method fail in one statement.
    bool fail(const char* why) {
        if (why_.empty()) why_ = why;
        return false;
    }

    // Big-endian unsigned integer of `size` bytes at `at`, which the caller
    // has bounds-checked.
    uint64_t bigEndian(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | bytes_[at + i];
        return value;
    }

    // True when [start, start + count) lies inside the object area.
    bool inObjects(uint64_t start, uint64_t count) const {
        // Comparing count with the space left, instead of adding it to start, avoids a sum that
        // could wrap around. The test of start against tableOffset_ must come first, or the
        // subtraction itself could wrap.
        return start >= kHeaderSize && start <= tableOffset_ && count <= tableOffset_ - start;
    }

    bool readTrailer() {
        // The smallest layout is a header, a one-byte object, a one-byte table entry and the
        // trailer: 42 bytes. This also keeps the subtraction of kTrailerSize below from wrapping.
        if (length_ < kHeaderSize + 1 + 1 + kTrailerSize)
            return fail("binary property list too short");
        if (std::memcmp(bytes_, "bplist00", kHeaderSize) != 0)
            return fail("unsupported binary property list version");
        size_t trailer = length_ - kTrailerSize;
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        objectCount_ = bigEndian(trailer + 8, 8);
        top_ = bigEndian(trailer + 16, 8);
        tableOffset_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
            return fail("bad integer sizes in the binary property list trailer");
        }
        // top_ is checked here and the other indexes in child, so offsetOf only receives indexes
        // below objectCount_.
        if (objectCount_ == 0 || top_ >= objectCount_)
            return fail("bad object count or top object");
        // The offset table must end exactly where the trailer begins: no gap,
        // no overlap, no trailing bytes.
        uint64_t tableSize;
        // Both factors come from the file, so their product may overflow. The exact size match
        // lets offsetOf read an entry without a bounds check of its own. For example, 3 objects
        // with 2-byte offsets require tableOffset_ to be trailer - 6.
        if (__builtin_mul_overflow(objectCount_, static_cast<uint64_t>(offsetSize_), &tableSize) ||
            tableOffset_ < kHeaderSize + 1 || tableOffset_ > trailer ||
            tableSize != trailer - tableOffset_) {
            return fail("bad offset table in the binary property list");
        }
        return true;
    }

    // Requires index < objectCount_. Only the marker byte at the offset is proved to be in bounds;
    // the code for each type must check what follows it.
    bool offsetOf(uint64_t index, uint64_t& offset) {
        offset = bigEndian(tableOffset_ + index * offsetSize_, offsetSize_);
        if (!inObjects(offset, 1)) return fail("object offset out of bounds");
        return true;
    }

    // The count of a container, string or data object, and where its
    // content starts.
    bool countAt(uint64_t at, uint64_t& count, uint64_t& content) {
        // The low nibble holds counts 0 to 14, and 15 means that an integer object with the count
        // follows. The bytes 5F 10 14 give count 20 and content at + 3. The count is not compared
        // with the object area here, so callers must do that.
        unsigned low = bytes_[at] & 0x0F;
        if (low != 0x0F) {
            count = low;
            content = at + 1;
            return true;
        }
        if (!inObjects(at + 1, 1)) return fail("truncated object length");
        unsigned marker = bytes_[at + 1];
        // Only the markers 0x10 to 0x13 pass, so the count takes 1, 2, 4 or 8 bytes and fits in
        // uint64_t.
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return fail("bad object length");
        size_t size = size_t(1) << (marker & 0x0F);
        if (!inObjects(at + 2, size)) return fail("truncated object length");
        count = bigEndian(at + 2, size);
        content = at + 2 + size;
        return true;
    }

    CFTypeRef object(uint64_t index, size_t depth) {
        // Counts visits, not distinct objects: an object referenced from two places is built
        // twice. Without this limit, a short file whose arrays each refer several times to the
        // next one would expand exponentially.
        if (++produced_ > kMaxBinaryPlistObjects) {
            fail("binary property list expands into too many objects");
            return nullptr;
        }
        uint64_t at;
        if (!offsetOf(index, at)) return nullptr;
        unsigned marker = bytes_[at];
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08) return kCFBooleanFalse;
            if (marker == 0x09) return kCFBooleanTrue;
            fail("null and fill objects are not property-list values");
            return nullptr;
        case 0x1:
            return integer(at);
        case 0x2:
            return real(at);
        case 0x3:
            return date(at);
        case 0x4:
            return data(at);
        case 0x5:
            return asciiString(at);
        case 0x6:
            return unicodeString(at);
        case 0xA:
            return container(index, at, depth, false);
        case 0xD:
            return container(index, at, depth, true);
        default:
            fail("object type not allowed in a property list");
            return nullptr;
        }
    }

    CFTypeRef integer(uint64_t at) {
        unsigned sizeLog = bytes_[at] & 0x0F;
        if (sizeLog > 4) return failNull("bad integer size");
        size_t size = size_t(1) << sizeLog;
        if (!inObjects(at + 1, size)) return failNull("truncated integer");
        // Values shorter than 8 bytes are unsigned, 8-byte values are two's complement: 10 FF is
        // 255, while 13 followed by eight FF bytes is -1. BinaryWriter::integer picks its widths
        // to match.
        if (size < 8) return makeInteger(static_cast<Integer>(bigEndian(at + 1, size)));
        if (size == 8) return makeInteger(static_cast<int64_t>(bigEndian(at + 1, 8)));
        // 128 bits: accepted within INT64_MIN .. UINT64_MAX.
        uint64_t high = bigEndian(at + 1, 8), low = bigEndian(at + 9, 8);
        if (high == 0) return makeInteger(static_cast<Integer>(low));
        // A negative value fits in int64_t only if the upper half is pure sign extension and bit
        // 63 of the lower half is set as well.
        if (high == ~uint64_t(0) && (low >> 63) == 1) return makeInteger(static_cast<int64_t>(low));
        return failNull("integer out of range");
    }

    CFTypeRef real(uint64_t at) {
        unsigned sizeLog = bytes_[at] & 0x0F;
        if (sizeLog != 2 && sizeLog != 3) return failNull("bad real size");
        size_t size = size_t(1) << sizeLog;
        if (!inObjects(at + 1, size)) return failNull("truncated real");
        // Assembling the bits as an integer makes the result independent of the host's byte order.
        // They are then copied with memcpy, because reading them through a cast pointer would
        // break the aliasing rules.
        uint64_t bits = bigEndian(at + 1, size);
        if (size == 4) {
            uint32_t narrow = static_cast<uint32_t>(bits);
            float f;
            std::memcpy(&f, &narrow, 4);
            return makeReal(f, true);
        }
        double d;
        std::memcpy(&d, &bits, 8);
        return makeReal(d, false);
    }

    CFTypeRef date(uint64_t at) {
        // Only the marker 0x33, an 8-byte double, is a date. Its value is used unchanged as the
        // CFAbsoluteTime.
        if (bytes_[at] != 0x33 || !inObjects(at + 1, 8)) return failNull("bad date");
        uint64_t bits = bigEndian(at + 1, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return CFDateCreate(nullptr, d);
    }

    CFTypeRef data(uint64_t at) {
        uint64_t count, content;
        if (!countAt(at, count, content)) return nullptr;
        if (!inObjects(content, count)) return failNull("data out of bounds");
        return newPlistData(bytes_ + content, static_cast<size_t>(count), options_);
    }

    CFTypeRef asciiString(uint64_t at) {
        uint64_t count, content;
        if (!countAt(at, count, content)) return nullptr;
        if (!inObjects(content, count)) return failNull("string out of bounds");
        // Bytes below 0x80 mean the same in ASCII and UTF-8, so after this loop the content needs
        // no decoding.
        for (uint64_t i = 0; i < count; ++i) {
            if (bytes_[content + i] >= 0x80) return failNull("non-ASCII byte in an ASCII string");
        }
        return makeString(std::string(reinterpret_cast<const char*>(bytes_ + content),
                                      static_cast<size_t>(count)));
    }

    CFTypeRef unicodeString(uint64_t at) {
        uint64_t count, content;
        if (!countAt(at, count, content)) return nullptr;
        // The count is in 16-bit units, not bytes. The limit is tested first because count * 2
        // could wrap to a small number and pass inObjects.
        if (count > std::numeric_limits<uint64_t>::max() / 2 || !inObjects(content, count * 2)) {
            return failNull("string out of bounds");
        }
        std::string utf8;
        if (!decodeToUtf8(bytes_ + content, static_cast<size_t>(count * 2),
                          kCFStringEncodingUTF16BE, false, utf8)) {
            return failNull("bad UTF-16 string");
        }
        return makeString(std::move(utf8));
    }

    CFTypeRef container(uint64_t index, uint64_t at, size_t depth, bool isDictionary) {
        // The top container arrives with depth 0 and passes 1 to its children. The limit bounds
        // the recursion and with it the stack use.
        if (depth + 1 > kMaxPlistDepth) return failNull("property list nested too deeply");
        // Only containers still being read are compared, so several parents may share one
        // container, but none may contain itself.
        for (uint64_t ancestor : ancestors_) {
            if (ancestor == index)
                return failNull("binary property list contains a reference cycle");
        }
        uint64_t count, content, refs;
        if (!countAt(at, count, content)) return nullptr;
        // A dictionary has two references per entry. Both multiplications are guarded, and once
        // the whole block is known to be in bounds, child can read a reference from it unchecked.
        if (__builtin_mul_overflow(count, uint64_t(isDictionary ? 2 : 1), &refs) ||
            refs > std::numeric_limits<uint64_t>::max() / refSize_ ||
            !inObjects(content, refs * refSize_)) {
            return failNull("container out of bounds");
        }
        ancestors_.push_back(index);
        CFTypeRef result =
            isDictionary ? dictionary(content, count, depth + 1) : array(content, count, depth + 1);
        // Also reached when the contents failed, since that is reported by NULL, so pushes and
        // pops stay balanced.
        ancestors_.pop_back();
        return result;
    }

    // The object a reference at `at` names; NULL after a failure.
    CFRef<CFTypeRef> child(uint64_t at, size_t depth) {
        uint64_t ref = bigEndian(at, refSize_);
        if (ref >= objectCount_) {
            fail("object reference out of range");
            return CFRef<CFTypeRef>();
        }
        return CFRef<CFTypeRef>(object(ref, depth));
    }

    CFTypeRef array(uint64_t content, uint64_t count, size_t depth) {
        CFRef<CFMutableArrayRef> result(newPlistArray(options_));
        Array* a = asArray(result.get(), "CFPropertyListCreateWithData");
        for (uint64_t i = 0; i < count; ++i) {
            CFRef<CFTypeRef> value = child(content + i * refSize_, depth);
            // Returning early leaves the unfinished array to its CFRef; release below hands it to
            // the caller only after every element was read.
            if (!value) return nullptr;
            a->append(value.get());
        }
        return result.release();
    }

    CFTypeRef dictionary(uint64_t content, uint64_t count, size_t depth) {
        CFRef<CFMutableDictionaryRef> result(newPlistDictionary(options_));
        Dictionary* d = asDictionary(result.get(), "CFPropertyListCreateWithData");
        // All key references come first, then the value references in the same order. With count
        // 3, one-byte references and content 20, keys are at 20 to 22 and values at 23 to 25.
        uint64_t values = content + count * refSize_;
        for (uint64_t i = 0; i < count; ++i) {
            CFRef<CFTypeRef> key = child(content + i * refSize_, depth);
            if (!key) return nullptr;
            if (CFGetTypeID(key.get()) != kStringTypeID)
                return failNull("dictionary key is not a string");
            CFRef<CFTypeRef> value = child(values + i * refSize_, depth);
            if (!value) return nullptr;
            d->set(key.get(), value.get());
        }
        return result.release();
    }

    CFTypeRef failNull(const char* why) {
        fail(why);
        return nullptr;
    }

    const unsigned char* const bytes_;
    const size_t length_;
    const CFOptionFlags options_;
    size_t offsetSize_ = 0;
    size_t refSize_ = 0;
    uint64_t objectCount_ = 0;
    uint64_t top_ = 0;
    uint64_t tableOffset_ = 0;
    std::vector<uint64_t> ancestors_;  // containers being read, outermost first
    size_t produced_ = 0;
    std::string why_;
};

}  // namespace

CFPropertyListRef readBinaryPlist(const unsigned char* bytes, size_t length, CFOptionFlags options,
                                  std::string& why) {
    return BinaryReader(bytes, length, options).read(why);
}

}  // namespace lxcf
