// CFData, CFArray and CFDictionary with their callbacks.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

// Checks who owns memory and references in CFData, CFArray and CFDictionary, and how the
// collections compare and look up their contents. Ownership is observed in two ways: through exact
// retain counts, where a test's own CFRef accounts for one, and through buffers whose wrongful or
// forgotten freeing a memory checker would report. The dictionary tests share newDictionary, so
// their keys are compared by contents and their entries are retained.
TEST(CFDataBytes, NoCopyWithNullDeallocatorLeavesTheBuffer) {
    UInt8 stackBytes[4] = {1, 2, 3, 4};  // freeing these would be caught by the sanitizer
    {
        CFRef<CFDataRef> data(
            CFDataCreateWithBytesNoCopy(nullptr, stackBytes, 4, kCFAllocatorNull));
        ASSERT_TRUE(data);
        // Pointer equality proves that the bytes were not copied.
        EXPECT_EQ(CFDataGetBytePtr(data.get()), stackBytes);
        EXPECT_EQ(CFDataGetLength(data.get()), 4);
    }
    EXPECT_EQ(stackBytes[3], 4);
}

TEST(CFDataBytes, NoCopyWithDefaultDeallocatorTakesOwnership) {
    // Leak-checked: the data must free the malloc'd buffer.
    UInt8* heap = static_cast<UInt8*>(std::malloc(16));
    std::memset(heap, 7, 16);
    // The default allocator as deallocator frees with the counterpart of malloc, so the buffer
    // must come from malloc and must not be freed here as well.
    CFRef<CFDataRef> data(CFDataCreateWithBytesNoCopy(nullptr, heap, 16, kCFAllocatorDefault));
    EXPECT_EQ(CFDataGetBytePtr(data.get())[15], 7);
}

TEST(CFDataBytes, MutableDataGrowsAndCopiesOut) {
    // A capacity of 0 means no fixed limit, so the appends below may reallocate.
    CFRef<CFMutableDataRef> data(CFDataCreateMutable(nullptr, 0));
    CFDataAppendBytes(data.get(), reinterpret_cast<const UInt8*>("abc"), 3);
    // Appending its own bytes must survive the buffer moving.
    CFDataAppendBytes(data.get(), CFDataGetBytePtr(data.get()), CFDataGetLength(data.get()));
    EXPECT_EQ(bytesOf(data.get()), "abcabc");
    CFDataGetMutableBytePtr(data.get())[0] = 'X';
    UInt8 out[2];
    // The contents are now "Xbcabc", so the range starting at 0 with length 2 yields 'X' and 'b'.
    CFDataGetBytes(data.get(), CFRangeMake(0, 2), out);
    EXPECT_EQ(out[0], 'X');
    EXPECT_EQ(out[1], 'b');
    CFRef<CFDataRef> immutable = makeCFData("q");
    // The cast only satisfies the compiler; the object is still immutable, and the call is
    // expected to answer null rather than expose its bytes.
    EXPECT_EQ(CFDataGetMutableBytePtr(const_cast<CFMutableDataRef>(immutable.get())), nullptr);
}

TEST(CFArrayValues, TypeCallBacksRetainWhatTheArrayHolds) {
    CFRef<CFStringRef> item = makeCFString("item");
    CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    CFArrayAppendValue(array.get(), item.get());
    CFArrayAppendValue(array.get(), item.get());
    // One reference belongs to `item` and two to the array, which retains once per slot even when
    // both slots hold the same object.
    EXPECT_EQ(CFGetRetainCount(item.get()), 3);
    EXPECT_EQ(CFArrayGetCount(array.get()), 2);
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 1), item.get());

    CFRef<CFArrayRef> copy(CFArrayCreateCopy(nullptr, array.get()));
    EXPECT_TRUE(CFEqual(copy.get(), array.get()));
    // The copy retains its two slots too, taking the count from 3 to 5. Emptying the original then
    // gives back two, leaving 3.
    EXPECT_EQ(CFGetRetainCount(item.get()), 5);
    CFArrayRemoveAllValues(array.get());
    EXPECT_EQ(CFArrayGetCount(array.get()), 0);
    EXPECT_EQ(CFGetRetainCount(item.get()), 3);
    EXPECT_FALSE(CFEqual(copy.get(), array.get()));
}

// With null callbacks the array neither retains nor releases its values and finds them by address,
// so plain int pointers can be stored. The range covers indexes 0 and 1, and &b is found at 1.
TEST(CFArrayValues, NullCallBacksStoreRawPointers) {
    static int a = 1, b = 2;
    const void* values[] = {&a, &b};
    CFRef<CFArrayRef> array(CFArrayCreate(nullptr, values, 2, nullptr));
    EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 0), &a);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(array.get(), CFRangeMake(0, 2), &b), 1);
}

// The key callbacks hash and compare by contents, and both sets of callbacks retain what is
// stored. Tests that count references or look up with an equal but distinct key depend on this.
CFRef<CFMutableDictionaryRef> newDictionary() {
    return CFRef<CFMutableDictionaryRef>(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
}

TEST(CFDictionaryValues, AddSetReplaceRemove) {
    CFRef<CFMutableDictionaryRef> dict = newDictionary();
    CFRef<CFNumberRef> one = makeCFNumber(1), two = makeCFNumber(2);
    CFDictionaryReplaceValue(dict.get(), CFSTR("k"), one.get());  // absent: nothing happens
    EXPECT_FALSE(CFDictionaryContainsKey(dict.get(), CFSTR("k")));
    CFDictionaryAddValue(dict.get(), CFSTR("k"), one.get());
    CFDictionaryAddValue(dict.get(), CFSTR("k"), two.get());  // present: kept as it was
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("k")), one.get());
    CFDictionarySetValue(dict.get(), CFSTR("k"), two.get());
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("k")), two.get());
    CFDictionaryReplaceValue(dict.get(), CFSTR("k"), one.get());
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("k")), one.get());
    // `one` is held by its CFRef and the dictionary. `two` was released when it was replaced, so
    // just its CFRef remains.
    EXPECT_EQ(CFGetRetainCount(one.get()), 2);
    EXPECT_EQ(CFGetRetainCount(two.get()), 1);

    // Keys are found by contents, not by object.
    CFRef<CFStringRef> sameKey = makeCFString("k");
    // This form reports presence separately from the value, so a stored null could be told from an
    // absent key.
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(dict.get(), sameKey.get(), &found));
    EXPECT_EQ(found, one.get());
    EXPECT_EQ(CFDictionaryGetValue(dict.get(), CFSTR("missing")), nullptr);

    // Removal also goes by contents: the equal key made above deletes the entry stored under the
    // constant, and the dictionary's reference to `one` goes with it.
    CFDictionaryRemoveValue(dict.get(), sameKey.get());
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 0);
    EXPECT_EQ(CFGetRetainCount(one.get()), 1);
}

TEST(CFDictionaryValues, KeysAndValuesComeInMatchingOrder) {
    CFRef<CFMutableDictionaryRef> dict = newDictionary();
    std::map<std::string, long long> expected = {{"a", 1}, {"b", 2}, {"c", 3}};
    for (const auto& entry : expected) {
        // Both temporaries die at the end of this statement; the entry survives because the
        // dictionary retained them.
        CFDictionarySetValue(dict.get(), makeCFString(entry.first).get(),
                             makeCFNumber(entry.second).get());
    }
    const void* keys[3];
    const void* values[3];
    // Fills one slot per entry with no bounds argument, so the arrays must have room for the full
    // count, here 3.
    CFDictionaryGetKeysAndValues(dict.get(), keys, values);
    // Dictionary order is unspecified. Collecting into a sorted map ignores it while still proving
    // that keys[i] belongs to values[i].
    std::map<std::string, long long> seen;
    for (int i = 0; i < 3; ++i) {
        long long v;
        CFNumberGetValue(static_cast<CFNumberRef>(values[i]), kCFNumberLongLongType, &v);
        seen[textOf(static_cast<CFStringRef>(keys[i]))] = v;
    }
    EXPECT_EQ(seen, expected);

    int visits = 0;
    // A lambda without captures converts to the C function pointer needed here, so the counter
    // travels through the context argument.
    CFDictionaryApplyFunction(
        dict.get(), [](const void*, const void*, void* n) { ++*static_cast<int*>(n); }, &visits);
    EXPECT_EQ(visits, 3);

    CFRef<CFMutableDictionaryRef> copy(CFDictionaryCreateMutableCopy(nullptr, 0, dict.get()));
    EXPECT_TRUE(CFEqual(copy.get(), dict.get()));
    // Emptying the copy must leave the source at 3 entries, which shows that they don't share
    // storage.
    CFDictionaryRemoveAllValues(copy.get());
    EXPECT_EQ(CFDictionaryGetCount(copy.get()), 0);
    EXPECT_EQ(CFDictionaryGetCount(dict.get()), 3);
}

}  // namespace
