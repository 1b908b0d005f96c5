// CFNumber conversions: exact ones answer true, lossy ones false while
// still writing the truncated value.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "CFRef.h"

namespace {

// Builds CFNumbers from 64-bit integers, doubles and plain C types, then checks what reading,
// typing and comparing them gives. The two helpers adopt the created number into a CFRef, so a
// temporary used through get() lives until the end of the full expression and is released there.
// The conversion tests check the answer and the written value apart, because a lossy read still
// stores something.
CFRef<CFNumberRef> fromInt64(int64_t v) {
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
}
CFRef<CFNumberRef> fromDouble(double v) {
    return CFRef<CFNumberRef>(CFNumberCreate(nullptr, kCFNumberFloat64Type, &v));
}

struct ToInt32Case {
    const char* name;
    CFRef<CFNumberRef> number;
    bool exact;
    int32_t written;
};

TEST(CFNumberValue, ToSInt32) {
    // Integers keep their low 32 bits: 2147483648 is 0x80000000, which reads as INT32_MIN, while
    // 4294967296 has only zeros there.
    ToInt32Case cases[] = {
        {"fits", fromInt64(443), true, 443},
        {"negative fits", fromInt64(-2147483648LL), true, INT32_MIN},
        {"2^32 truncates to 0", fromInt64(4294967296LL), false, 0},
        {"2^31 wraps", fromInt64(2147483648LL), false, INT32_MIN},
        {"1.5 drops the fraction", fromDouble(1.5), false, 1},
        {"-2.7 truncates toward zero", fromDouble(-2.7), false, -2},
        {"2.0 is exact", fromDouble(2.0), true, 2},
        {"NaN", fromDouble(std::nan("")), false, 0},
    };
    for (ToInt32Case& c : cases) {
        // A value no case expects, so a conversion that writes nothing fails the second check.
        int32_t out = 12345;
        EXPECT_EQ(static_cast<bool>(CFNumberGetValue(c.number.get(), kCFNumberSInt32Type, &out)),
                  c.exact)
            << c.name;
        EXPECT_EQ(out, c.written) << c.name;
    }
}

TEST(CFNumberValue, OtherWidthsAndFloatTargets) {
    int8_t small;
    EXPECT_TRUE(CFNumberGetValue(fromInt64(-1).get(), kCFNumberSInt8Type, &small));
    EXPECT_FALSE(CFNumberGetValue(fromInt64(300).get(), kCFNumberCharType, &small));
    EXPECT_EQ(small, 44);  // 300 mod 256
    int intValue;
    EXPECT_TRUE(CFNumberGetValue(fromInt64(9).get(), kCFNumberIntType, &intValue));
    EXPECT_EQ(intValue, 9);

    double d;
    EXPECT_TRUE(CFNumberGetValue(fromInt64(1LL << 53).get(), kCFNumberFloat64Type, &d));
    // A double has 53 significant bits, so 2^53 is exact but 2^53 + 1 falls between two doubles.
    EXPECT_FALSE(CFNumberGetValue(fromInt64((1LL << 53) + 1).get(), kCFNumberFloat64Type, &d));
    float f;
    EXPECT_TRUE(CFNumberGetValue(fromDouble(0.5).get(), kCFNumberFloat32Type, &f));
    EXPECT_FALSE(CFNumberGetValue(fromDouble(0.1).get(), kCFNumberFloat32Type, &f));
    // Beyond the range of a float the written value is infinity, not the largest finite float.
    EXPECT_FALSE(CFNumberGetValue(fromDouble(1e300).get(), kCFNumberFloatType, &f));
    EXPECT_TRUE(std::isinf(f));
}

TEST(CFNumberValue, StorageTypeSizeAndKind) {
    int i = 5;
    short s = 5;
    float f = 1.25f;
    CFRef<CFNumberRef> fromInt(CFNumberCreate(nullptr, kCFNumberIntType, &i));
    CFRef<CFNumberRef> fromShort(CFNumberCreate(nullptr, kCFNumberShortType, &s));
    CFRef<CFNumberRef> fromFloat(CFNumberCreate(nullptr, kCFNumberFloatType, &f));
    EXPECT_EQ(CFNumberGetType(fromInt.get()), kCFNumberSInt32Type);
    EXPECT_EQ(CFNumberGetByteSize(fromInt.get()), 4);
    EXPECT_EQ(CFNumberGetType(fromShort.get()), kCFNumberSInt16Type);
    EXPECT_EQ(CFNumberGetType(fromFloat.get()), kCFNumberFloat32Type);
    EXPECT_TRUE(CFNumberIsFloatType(fromFloat.get()));
    EXPECT_FALSE(CFNumberIsFloatType(fromInt.get()));
    // An unknown type code or a null value pointer gives null, so there is nothing to release.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &i), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberIntType, nullptr), nullptr);
}

TEST(CFNumberValue, CompareAcrossKinds) {
    EXPECT_EQ(CFNumberCompare(fromInt64(2).get(), fromDouble(2.5).get(), nullptr),
              kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(fromDouble(3.0).get(), fromInt64(3).get(), nullptr),
              kCFCompareEqualTo);
    // Both values round to the same double, 2^63, so only an integer comparison can tell them
    // apart.
    EXPECT_EQ(CFNumberCompare(fromInt64(INT64_MAX).get(), fromInt64(INT64_MAX - 1).get(), nullptr),
              kCFCompareGreaterThan);
}

}  // namespace
