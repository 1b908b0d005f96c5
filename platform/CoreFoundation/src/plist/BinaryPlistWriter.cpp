// Binary property lists ("bplist00"): a header, the objects, a table of
// their offsets and a 32-byte trailer, all numbers big-endian.
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "Array.h"
#include "Data.h"
#include "Date.h"
#include "Dictionary.h"
#include "Number.h"
#include "PlistFormats.h"
#include "SortedEntries.h"
#include "String.h"
#include "TextEncoding.h"

namespace lxcf {
namespace {

// The smallest of the four widths that holds the value: 255 takes 1 byte, 256 takes 2. It serves
// for references, table offsets and integer objects.
size_t bytesFor(uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFULL) return 4;
    return 8;
}

// Works in two passes: collect numbers the whole tree, then write emits the objects in that order.
// They cannot be merged, because the width of a reference depends on the final object count. An
// instance is good for one finish, which moves the output away and leaves the tables filled.
class BinaryWriter {
public:
    std::string finish(CFPropertyListRef plist) {
        uint64_t top = collect(plist);
        // Must follow collect and precede the first write of a container. The count is used, not
        // the highest index, so 256 objects take 2-byte references although index 255 would fit in
        // one.
        refSize_ = bytesFor(objects_.size());
        out_ = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (size_t i = 0; i < objects_.size(); ++i) {
            offsets.push_back(out_.size());
            write(objects_[i], i);
        }
        uint64_t tableOffset = out_.size();
        // The table starts after the last object, so a width that holds its offset holds every
        // object's offset too.
        size_t offsetSize = bytesFor(tableOffset);
        for (uint64_t offset : offsets) bigEndian(offset, offsetSize);
        out_.append(6, '\0');  // five unused bytes and the sort version
        out_ += static_cast<char>(offsetSize);
        out_ += static_cast<char>(refSize_);
        bigEndian(objects_.size(), 8);
        bigEndian(top, 8);
        bigEndian(tableOffset, 8);
        return std::move(out_);
    }

private:
    // Numbers every object, children after their container; equal strings
    // share one object.
    uint64_t collect(CFTypeRef object) {
        // The array ["a", "b", "a"] becomes object 0, its strings 1 and 2, and its references 1,
        // 2, 1. Other types are not merged: a number that occurs twice is written twice.
        if (CFGetTypeID(object) == kStringTypeID) {
            const std::string& text = asString(object, "write")->utf8();
            auto found = strings_.find(text);
            if (found != strings_.end()) return found->second;
            uint64_t index = add(object);
            strings_.emplace(text, index);
            return index;
        }
        uint64_t index = add(object);
        if (CFGetTypeID(object) == kArrayTypeID) {
            // The nested collect may add entries to refs_ while this element is in use. That works
            // because unordered_map keeps references to its elements valid when it grows.
            for (const void* value : asArray(object, "write")->values())
                refs_[index].push_back(collect(value));
        } else if (CFGetTypeID(object) == kDictionaryTypeID) {
            auto entries = sortedEntries(asDictionary(object, "write"));
            // Keys go first and values second, the layout that BinaryReader::dictionary expects.
            // Both loops walk the same entries, so the key at position i belongs to the value at
            // position count + i.
            for (const auto& entry : entries) refs_[index].push_back(collect(entry.first));
            for (const auto& entry : entries) refs_[index].push_back(collect(entry.second));
        }
        return index;
    }

    uint64_t add(CFTypeRef object) {
        objects_.push_back(object);
        return objects_.size() - 1;
    }

    void bigEndian(uint64_t value, size_t size) {
        // The test decrements i after comparing it, so the unsigned index runs from size - 1 down
        // to 0. Bytes above size are dropped, so callers must pass a sufficient width.
        for (size_t i = size; i-- > 0;) out_ += static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    // A marker with a count: small counts fit in the low nibble, larger ones
    // follow as an integer object.
    void marker(unsigned kind, uint64_t count) {
        // 14 is the largest inline count, since nibble 15 announces a separate integer. A
        // 20-character ASCII string starts with 5F 10 14.
        if (count < 15) {
            out_ += static_cast<char>((kind << 4) | count);
            return;
        }
        out_ += static_cast<char>((kind << 4) | 0xF);
        integer(count);
    }

    void integer(Integer value) {
        // Negative values take the full 8 bytes because shorter integers are read as unsigned: -1
        // in a single byte would come back as 255.
        if (value < 0) {
            out_ += static_cast<char>(0x13);
            bigEndian(static_cast<uint64_t>(value), 8);
        } else if (value > std::numeric_limits<int64_t>::max()) {
            // Unsigned 64-bit values are written as 128-bit integers.
            out_ += static_cast<char>(0x14);
            bigEndian(0, 8);
            bigEndian(static_cast<uint64_t>(value), 8);
        } else {
            // The low nibble is the base-2 logarithm of the size, so 300 is written as 11 01 2C.
            size_t size = bytesFor(static_cast<uint64_t>(value));
            out_ += static_cast<char>(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3));
            bigEndian(static_cast<uint64_t>(value), size);
        }
    }

    void real(double value, bool single) {
        if (single) {
            float f = static_cast<float>(value);
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            out_ += static_cast<char>(0x22);
            bigEndian(bits, 4);
        } else {
            uint64_t bits;
            std::memcpy(&bits, &value, 8);
            out_ += static_cast<char>(0x23);
            bigEndian(bits, 8);
        }
    }

    void string(const String* s) {
        bool ascii = true;
        // For pure ASCII the UTF-8 length equals the character count, so the stored text can be
        // copied as it is.
        for (unsigned char c : s->utf8()) ascii = ascii && c < 0x80;
        if (ascii) {
            marker(0x5, s->utf8().size());
            out_ += s->utf8();
            return;
        }
        std::vector<UniChar> units = utf8ToUtf16(s->utf8());
        // The count is in UTF-16 units, so a character outside the BMP counts as two. U+00E9 alone
        // gives 61 00 E9.
        marker(0x6, units.size());
        for (UniChar unit : units) bigEndian(unit, 2);
    }

    void write(CFTypeRef object, uint64_t index) {
        switch (CFGetTypeID(object)) {
        case kBooleanTypeID:
            out_ += static_cast<char>(CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? 0x09
                                                                                           : 0x08);
            break;
        case kNumberTypeID: {
            const Number* n = asNumber(object, "write");
            if (n->isFloat()) {
                real(n->real(), n->storageType() == kCFNumberFloat32Type);
            } else {
                integer(n->integer());
            }
            break;
        }
        case kDateTypeID: {
            uint64_t bits;
            double at = asDate(object, "write")->at();
            std::memcpy(&bits, &at, 8);
            out_ += static_cast<char>(0x33);
            bigEndian(bits, 8);
            break;
        }
        case kDataTypeID: {
            const Data* d = asData(object, "write");
            marker(0x4, d->length());
            out_.append(reinterpret_cast<const char*>(d->bytes()), d->length());
            break;
        }
        case kStringTypeID:
            string(asString(object, "write"));
            break;
        case kArrayTypeID:
            // collect makes no refs_ entry for an empty container; the lookup here then creates an
            // empty list, which is written as count 0.
            containerRefs(0xA, refs_[index], 1);
            break;
        case kDictionaryTypeID:
            containerRefs(0xD, refs_[index], 2);
            break;
        default:
            break;  // excluded by checkPlist
        }
    }

    void containerRefs(unsigned kind, const std::vector<uint64_t>& refs, size_t perEntry) {
        // The marker counts entries, not references: a dictionary with 4 references has count 2.
        marker(kind, refs.size() / perEntry);
        for (uint64_t ref : refs) bigEndian(ref, refSize_);
    }

    // Borrowed pointers in index order; the property list must stay alive and unchanged until
    // finish returns.
    std::vector<CFTypeRef> objects_;
    std::unordered_map<uint64_t, std::vector<uint64_t>> refs_;  // container index -> child indexes
    std::unordered_map<std::string, uint64_t> strings_;
    size_t refSize_ = 1;
    std::string out_;
};

}  // namespace

std::string writeBinaryPlist(CFPropertyListRef plist) { return BinaryWriter().finish(plist); }

}  // namespace lxcf
