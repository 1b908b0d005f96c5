#include "Number.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace lxcf {
namespace {

// `storage` is itself a type that shapeOf accepts, so a number's stored type can be looked up
// again later.
struct TypeShape {
    bool isFloat;
    size_t bytes;
    CFNumberType storage;
};

// The C type behind each public number type, and the fixed-size type it is
// stored as.
bool shapeOf(CFNumberType type, TypeShape& shape) {
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        shape = {false, 1, kCFNumberSInt8Type};
        return true;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        shape = {false, 2, kCFNumberSInt16Type};
        return true;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        shape = {false, 4, kCFNumberSInt32Type};
        return true;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        shape = {false, 8, kCFNumberSInt64Type};
        return true;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        shape = {true, 4, kCFNumberFloat32Type};
        return true;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        shape = {true, 8, kCFNumberFloat64Type};
        return true;
    default:
        return false;
    }
}

Integer readInteger(const void* p, size_t bytes) {
    switch (bytes) {
    case 1: {
        int8_t v;
        std::memcpy(&v, p, 1);
        return v;
    }
    case 2: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
    default: {
        int64_t v;
        std::memcpy(&v, p, 8);
        return v;
    }
    }
}

double readReal(const void* p, size_t bytes) {
    if (bytes == 4) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    double v;
    std::memcpy(&v, p, 8);
    return v;
}

// Writes the low `bytes` bytes of `value` (two's complement truncation);
// true when that kept the value.
bool writeInteger(Integer value, size_t bytes, void* out) {
    uint64_t bits = static_cast<uint64_t>(value);
    switch (bytes) {
    case 1: {
        int8_t v = static_cast<int8_t>(bits);
        std::memcpy(out, &v, 1);
        return v == value;
    }
    case 2: {
        int16_t v = static_cast<int16_t>(bits);
        std::memcpy(out, &v, 2);
        return v == value;
    }
    case 4: {
        int32_t v = static_cast<int32_t>(bits);
        std::memcpy(out, &v, 4);
        return v == value;
    }
    default: {
        int64_t v = static_cast<int64_t>(bits);
        std::memcpy(out, &v, 8);
        return v == value;
    }
    }
}

// The integer part of a double, saturated to the 128-bit range; false when
// that lost anything (fraction, NaN, magnitude).
bool truncateReal(double value, Integer& out) {
    // NaN has to leave first: the range test below is false for it, and casting it to an integer
    // is undefined.
    if (std::isnan(value)) {
        out = 0;
        return false;
    }
    const double limit = 1.7e38;  // well inside the 128-bit range
    double whole = std::trunc(value);
    if (whole > limit || whole < -limit) {
        // Magnitudes past the limit, infinities included, come out as the 64-bit extremes.
        out = whole > 0 ? static_cast<Integer>(std::numeric_limits<int64_t>::max())
                        : static_cast<Integer>(std::numeric_limits<int64_t>::min());
        return false;
    }
    out = static_cast<Integer>(whole);
    // 3.0 gives 3 and true; -2.5 gives -2 and false, since trunc rounds toward zero.
    return whole == value;
}

bool writeReal(double value, size_t bytes, void* out) {
    if (bytes == 8) {
        std::memcpy(out, &value, 8);
        return true;
    }
    float f;
    // Converting a finite double beyond float's range is undefined in C++, so infinity is chosen
    // by hand. An infinite input skips this branch and converts exactly.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        f = value > 0 ? HUGE_VALF : -HUGE_VALF;  // out of range: the conversion is lossy
        std::memcpy(out, &f, 4);
        return false;
    }
    f = static_cast<float>(value);
    std::memcpy(out, &f, 4);
    // NaN never equals itself, so it needs its own test to count as kept. 0.5 survives the round
    // trip, 0.1 does not.
    return std::isnan(value) || static_cast<double>(f) == value;
}

template <class T>
int order(T a, T b) {
    return (a > b) - (a < b);
}

}  // namespace

// For an integer, real_ may be a rounded copy; integer_ holds the exact value, so check isFloat_
// before choosing which to read.
Number::Number(CFNumberType storageType, Integer value)
    : Object(kNumberTypeID, false),
      storageType_(storageType),
      isFloat_(false),
      integer_(value),
      real_(static_cast<double>(value)) {}

Number::Number(CFNumberType storageType, double value)
    : Object(kNumberTypeID, false),
      storageType_(storageType),
      isFloat_(true),
      integer_(0),
      real_(value) {}

int Number::compare(const Number& other) const {
    // Two integers are compared without passing through floating point, so no rounding can make
    // them look equal.
    if (!isFloat_ && !other.isFloat_) return order(integer_, other.integer_);
    // long double holds every 64-bit integer exactly.
    long double a = isFloat_ ? real_ : static_cast<long double>(integer_);
    long double b = other.isFloat_ ? other.real_ : static_cast<long double>(other.integer_);
    bool aNan = std::isnan(a), bNan = std::isnan(b);
    // The arguments are swapped so that NaN sorts first: if only `a` is NaN this is order(0, 1),
    // which is -1. Two NaNs give 0.
    if (aNan || bNan) return order<int>(bNan, aNan);
    return order(a, b);
}

bool Number::equals(const Object& other) const {
    // The cast is unchecked; CFEqual compares the type ids before it calls this.
    return compare(static_cast<const Number&>(other)) == 0;
}

CFHashCode Number::hash() const {
    // Equal numbers hash alike: integral doubles hash as their integer.
    Integer whole;
    // Only the low 64 bits are hashed, so 2^64-1 hashes as -1. That is merely a collision, which a
    // hash may have.
    if (!isFloat_) return std::hash<int64_t>()(static_cast<int64_t>(integer_));
    // True only for whole values within the limit, so 2.0 takes the same path as the integer 2.
    // Fractions, infinities and larger magnitudes go on to the double hash.
    if (truncateReal(real_, whole)) return std::hash<int64_t>()(static_cast<int64_t>(whole));
    if (std::isnan(real_)) return 0;  // every NaN equals every other
    return std::hash<double>()(real_);
}

std::string Number::describe() const {
    char text[64];
    if (isFloat_) {
        // 17 significant digits are enough to read the same double back; 0.1 prints as
        // 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", real_);
    } else if (integer_ > std::numeric_limits<int64_t>::max()) {
        // Values from 2^63 up would print as negative through the signed format.
        std::snprintf(text, sizeof text, "%" PRIu64, static_cast<uint64_t>(integer_));
    } else {
        std::snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(integer_));
    }
    return text;
}

CFNumberRef makeInteger(Integer value) {
    // A failed allocation gives a null Number, which passes through toRef as NULL.
    return reinterpret_cast<CFNumberRef>(
        toRef(new (std::nothrow) Number(kCFNumberSInt64Type, value)));
}

CFNumberRef makeReal(double value, bool singlePrecision) {
    // The flag only picks the reported storage type; the value itself is held as the double it was
    // given.
    CFNumberType type = singlePrecision ? kCFNumberFloat32Type : kCFNumberFloat64Type;
    return reinterpret_cast<CFNumberRef>(toRef(new (std::nothrow) Number(type, value)));
}

}  // namespace lxcf

using namespace lxcf;

CFTypeID CFNumberGetTypeID(void) { return kNumberTypeID; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    TypeShape shape;
    // A NULL pointer or a type shapeOf doesn't know gives NULL rather than ending the process.
    if (!valuePtr || !shapeOf(theType, shape)) return nullptr;
    Number* number = shape.isFloat ? new (std::nothrow)
                                         Number(shape.storage, readReal(valuePtr, shape.bytes))
                                   : new (std::nothrow)
                                         Number(shape.storage, readInteger(valuePtr, shape.bytes));
    return reinterpret_cast<CFNumberRef>(toRef(number));
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    return asNumber(number, "CFNumberGetType")->storageType();
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    TypeShape shape;
    // The result needs no test because each Number is built with a fixed-size storage type that
    // shapeOf knows.
    shapeOf(asNumber(number, "CFNumberGetByteSize")->storageType(), shape);
    return static_cast<CFIndex>(shape.bytes);
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    return asNumber(number, "CFNumberIsFloatType")->isFloat();
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    const Number* n = asNumber(number, "CFNumberGetValue");
    TypeShape shape;
    if (!valuePtr || !shapeOf(theType, shape)) return false;
    if (shape.isFloat) {
        if (n->isFloat()) return writeReal(n->real(), shape.bytes, valuePtr);
        // An integer is exact in floating point only if it comes back unchanged.
        long double wide = static_cast<long double>(n->integer());
        bool exact = writeReal(static_cast<double>(n->integer()), shape.bytes, valuePtr);
        double back = shape.bytes == 4 ? static_cast<double>(*static_cast<float*>(valuePtr))
                                       : *static_cast<double*>(valuePtr);
        // writeReal sees only the double, so rounding from integer to double has to be caught
        // here. 2^63-1 becomes 2^63 as a double, which writeReal stores without loss, but it
        // differs from `wide` and the answer is false.
        return exact && static_cast<long double>(back) == wide;
    }
    if (!n->isFloat()) return writeInteger(n->integer(), shape.bytes, valuePtr);
    Integer whole;
    bool exact = truncateReal(n->real(), whole);
    // writeInteger comes first so that it runs even when `exact` is false. Reading 2.5 as a 32-bit
    // integer stores 2 and returns false.
    return writeInteger(whole, shape.bytes, valuePtr) && exact;
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    return asNumber(number, "CFNumberCompare")->compare(*asNumber(otherNumber, "CFNumberCompare"));
}
