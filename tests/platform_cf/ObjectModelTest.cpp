// Reference counting, type identifiers, the runtime extension and CFRef.
#include <CoreFoundation/CFRuntimeExtension.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

// Checks the rules that objects share: type identifiers, reference counts, equality with matching
// hashes, and the fatal messages on misuse. It then registers a small type of its own through the
// runtime extension, whose finalizer adds to an int owned by the test, so the moment an object
// dies can be observed. The last tests register and unregister a type repeatedly, and follow one
// reference through the CFRef holder. Counts are exact, so an additional retain or release in a
// test changes its result.
TEST(CFObjectModel, TypeIdsAreDistinctAndMatchTheirObjects) {
    CFRef<CFStringRef> string = makeCFString("s");
    CFRef<CFNumberRef> number = makeCFNumber(1);
    CFRef<CFDataRef> data = makeCFData("d");
    CFRef<CFArrayRef> array(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    CFRef<CFDictionaryRef> dict(CFDictionaryCreate(nullptr, nullptr, nullptr, 0,
                                                   &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks));
    CFRef<CFDateRef> date(CFDateCreate(nullptr, 0));
    CFRef<CFURLRef> url(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>("/x"), 2,
                                             kCFStringEncodingUTF8, nullptr));
    CFRef<CFErrorRef> error(CFErrorCreate(nullptr, kCFErrorDomainPOSIX, 2, nullptr));

    // The pairs borrow their pointers, so the holders above must stay alive until the loop is
    // done.
    const std::pair<CFTypeRef, CFTypeID> cases[] = {
        {string.get(), CFStringGetTypeID()},
        {number.get(), CFNumberGetTypeID()},
        {kCFBooleanTrue, CFBooleanGetTypeID()},
        {data.get(), CFDataGetTypeID()},
        {array.get(), CFArrayGetTypeID()},
        {dict.get(), CFDictionaryGetTypeID()},
        {date.get(), CFDateGetTypeID()},
        {url.get(), CFURLGetTypeID()},
        {error.get(), CFErrorGetTypeID()},
        {kCFNull, CFNullGetTypeID()},
        {kCFAllocatorSystemDefault, CFAllocatorGetTypeID()},
    };
    std::set<CFTypeID> seen;
    for (const auto& c : cases) {
        EXPECT_EQ(CFGetTypeID(c.first), c.second);
        EXPECT_NE(c.second, 0u);
        seen.insert(c.second);
    }
    // The set drops duplicates, so it reaches the size of the table only if no two types share an
    // identifier.
    EXPECT_EQ(seen.size(), sizeof cases / sizeof cases[0]);
    // Mutable forms share the type of the immutable ones.
    CFRef<CFMutableDictionaryRef> mutableDict(
        CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(CFGetTypeID(mutableDict.get()), CFDictionaryGetTypeID());
}

TEST(CFObjectModel, RetainAndReleaseCountReferences) {
    CFRef<CFStringRef> string = makeCFString("counted");
    // The holder owns the single creation reference. The manual retain below must be matched by a
    // release, or the string would outlive its holder.
    EXPECT_EQ(CFGetRetainCount(string.get()), 1);
    CFRetain(string.get());
    EXPECT_EQ(CFGetRetainCount(string.get()), 2);
    CFRelease(string.get());
    EXPECT_EQ(CFGetRetainCount(string.get()), 1);
}

TEST(CFObjectModel, SingletonsIgnoreReleaseAndCompareByIdentity) {
    // These releases have no matching retain. An ordinary object would be destroyed by them, while
    // the constant must still read as true afterwards.
    for (int i = 0; i < 3; ++i) CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    // This compares pointers, not contents: equal literals must give one and the same constant
    // string.
    EXPECT_EQ(CFSTR("same text"), CFSTR("same text"));
    CFRelease(CFSTR("same text"));
    EXPECT_EQ(textOf(CFSTR("same text")), "same text");
}

TEST(CFObjectModel, EqualAndHashFollowContents) {
    CFRef<CFStringRef> a = makeCFString("key"), b = makeCFString("key");
    // Two separate objects are needed here, since comparing an object with itself would say
    // nothing about contents.
    ASSERT_NE(a.get(), b.get());
    EXPECT_TRUE(CFEqual(a.get(), b.get()));
    EXPECT_EQ(CFHash(a.get()), CFHash(b.get()));
    CFRef<CFNumberRef> one = makeCFNumber(1);
    double oneReal = 1.0;
    CFRef<CFNumberRef> oneDouble(CFNumberCreate(nullptr, kCFNumberDoubleType, &oneReal));
    EXPECT_TRUE(CFEqual(one.get(), oneDouble.get()));
    // Equal objects must hash alike, or a dictionary holding the key 1 could not be searched with
    // 1.0.
    EXPECT_EQ(CFHash(one.get()), CFHash(oneDouble.get()));
    EXPECT_FALSE(CFEqual(a.get(), one.get()));

    // Any NaN equals any other, so a copy always equals its original.
    double nan1 = std::nan("1"), nan2 = std::nan("2");
    // The two NaNs may differ in their bits, so neither equality nor the hash can rest on the raw
    // bytes.
    CFRef<CFNumberRef> n1(CFNumberCreate(nullptr, kCFNumberDoubleType, &nan1));
    CFRef<CFNumberRef> n2(CFNumberCreate(nullptr, kCFNumberDoubleType, &nan2));
    EXPECT_TRUE(CFEqual(n1.get(), n2.get()));
    EXPECT_EQ(CFHash(n1.get()), CFHash(n2.get()));
    CFRef<CFDateRef> d1(CFDateCreate(nullptr, nan1)), d2(CFDateCreate(nullptr, nan2));
    EXPECT_TRUE(CFEqual(d1.get(), d2.get()));
    EXPECT_EQ(CFHash(d1.get()), CFHash(d2.get()));
}

TEST(CFObjectModelDeathTest, MisuseEndsTheProcessWithAMessage) {
    // The death checks run the call in a child process, so the test itself goes on. The text is
    // matched against what the child writes to standard error.
    EXPECT_DEATH(CFRelease(nullptr), "CFRelease: NULL object");
    EXPECT_DEATH(CFRetain(nullptr), "CFRetain: NULL object");
    CFRef<CFNumberRef> number = makeCFNumber(3);
    EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(number.get())), "wrong type");
    CFRef<CFArrayRef> empty(CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks));
    EXPECT_DEATH(CFArrayGetValueAtIndex(empty.get(), 0), "out of bounds");
    // The cast only satisfies the compiler. The array was created immutable, and it is the check
    // at run time that must refuse the append.
    EXPECT_DEATH(CFArrayAppendValue(const_cast<CFMutableArrayRef>(empty.get()), kCFNull),
                 "immutable");
}

// Payload of the registered type. The int behind finalized belongs to the test and must outlive
// every instance, because the finalizer writes through it.
struct Counter {
    int* finalized;
    int value;
};

// Equality and the hash both read value alone, so equal counters have equal hashes. The finalized
// pointer takes no part in either.
const LxCFRuntimeType kCounterType = {
    "Counter",
    [](void* payload) { ++*static_cast<Counter*>(payload)->finalized; },
    [](const void* a, const void* b) -> Boolean {
        return static_cast<const Counter*>(a)->value == static_cast<const Counter*>(b)->value;
    },
    [](const void* p) -> CFHashCode {
        return static_cast<CFHashCode>(static_cast<const Counter*>(p)->value);
    },
    nullptr,
};

// The static local registers the type on the first call and gives the same identifier afterwards.
// Registering on each call would take a new slot every time.
CFTypeID counterTypeID() {
    static const CFTypeID id = LxCFRuntimeRegisterType(&kCounterType);
    return id;
}

CFRef<CFTypeRef> makeCounter(int* finalized, int value) {
    // The holder adopts the new instance before the payload is filled. The assignment has to come
    // before any release, since the finalizer follows the finalized pointer.
    CFRef<CFTypeRef> counter(LxCFRuntimeCreateInstance(counterTypeID(), sizeof(Counter)));
    *static_cast<Counter*>(LxCFRuntimeGetPayload(counter.get(), counterTypeID())) =
        Counter{finalized, value};
    return counter;
}

TEST(CFRuntimeExtension, RegisteredTypesBehaveLikeOtherObjects) {
    ASSERT_NE(counterTypeID(), 0u);
    int finalized = 0;
    {
        CFRef<CFTypeRef> a = makeCounter(&finalized, 7), b = makeCounter(&finalized, 7);
        EXPECT_EQ(CFGetTypeID(a.get()), counterTypeID());
        EXPECT_TRUE(CFEqual(a.get(), b.get()));
        // The hash callback turns the value 7 into the hash 7, and CFHash passes it on unchanged.
        EXPECT_EQ(CFHash(a.get()), 7u);
        CFRef<CFStringRef> description(CFCopyDescription(a.get()));
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test; the address that follows varies.
        EXPECT_EQ(textOf(description.get()).rfind("<Counter 0x", 0), 0u);

        // Registered objects live in collections like any other.
        CFRef<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
        CFArrayAppendValue(array.get(), a.get());
        // The array still holds a reference, so the finalizer has to wait until the array itself
        // goes: the count is 0 here and 1 after the next reset.
        a.reset();
        EXPECT_EQ(finalized, 0);
        array.reset();
        EXPECT_EQ(finalized, 1);
    }
    // The second counter was released by its holder at the end of the block.
    EXPECT_EQ(finalized, 2);
}

TEST(CFRuntimeExtension, PayloadOnlyForTheRightType) {
    int finalized = 0;
    CFRef<CFTypeRef> counter = makeCounter(&finalized, 1);
    // A payload is handed out only if the object has the type asked for. A mismatch in either
    // direction, or a null object, gives null.
    EXPECT_EQ(LxCFRuntimeGetPayload(counter.get(), CFStringGetTypeID()), nullptr);
    EXPECT_EQ(LxCFRuntimeGetPayload(CFSTR("x"), counterTypeID()), nullptr);
    EXPECT_EQ(LxCFRuntimeGetPayload(nullptr, counterTypeID()), nullptr);
    // Builtin types cannot be instantiated through the extension, and 0 is the identifier that
    // reports a failed registration.
    EXPECT_EQ(LxCFRuntimeCreateInstance(CFStringGetTypeID(), 8), nullptr);
    EXPECT_EQ(LxCFRuntimeRegisterType(nullptr), 0u);
}

// A library that registers at load and unregisters at unload, loaded many
// more times than there are slots.
TEST(CFRuntimeExtension, UnregisteredTypesAreForgottenAndTheirSlotsReused) {
    static const LxCFRuntimeType kPassing = {"Passing", nullptr, nullptr, nullptr, nullptr};
    // Fetched before the loop so that Counter holds its slot throughout, even when this test runs
    // alone.
    const CFTypeID live = counterTypeID();
    CFTypeID first = 0;
    for (int load = 0; load < 1000; ++load) {
        const CFTypeID id = LxCFRuntimeRegisterType(&kPassing);
        ASSERT_NE(id, 0u) << "load " << load;
        if (load == 0) first = id;
        // Every round must get the identifier of round 0. If slots were not given back, a later
        // round would get another one or fail.
        EXPECT_EQ(id, first) << "the freed slot is taken again";
        CFRef<CFStringRef> name(CFCopyTypeIDDescription(id));
        EXPECT_EQ(textOf(name.get()), "Passing");
        LxCFRuntimeUnregisterType(id);
        // Once unregistered, the identifier creates nothing and its description falls back to the
        // generic name.
        EXPECT_EQ(LxCFRuntimeCreateInstance(id, 8), nullptr);
        name.reset(CFCopyTypeIDDescription(id));
        EXPECT_EQ(textOf(name.get()), "CFType");
    }
    EXPECT_NE(live, first);
    int finalized = 0;
    // The temporary holder dies at the end of this statement, so the finalizer has already run
    // when the count is read.
    makeCounter(&finalized, 1);
    EXPECT_EQ(finalized, 1) << "a registration that stays is untouched";
    LxCFRuntimeUnregisterType(CFStringGetTypeID());  // builtin: ignored
    EXPECT_EQ(CFGetTypeID(CFSTR("x")), CFStringGetTypeID());
}

TEST(CFRefHolder, AdoptRetainReleaseAndMove) {
    CFStringRef raw = CFStringCreateWithCString(nullptr, "held", kCFStringEncodingUTF8);
    {
        // Adopting takes over the creation reference without a retain, so the count stays at 1.
        CFRef<CFStringRef> adopted(raw);
        EXPECT_EQ(CFGetRetainCount(raw), 1);
        {
            auto retained = CFRef<CFStringRef>::retain(raw);
            EXPECT_EQ(CFGetRetainCount(raw), 2);
            // Moving hands the reference over and empties the source, so the inner block ends with
            // one release and the count goes from 2 back to 1.
            CFRef<CFStringRef> moved(std::move(retained));
            EXPECT_FALSE(retained);
            EXPECT_EQ(moved.get(), raw);
        }
        EXPECT_EQ(CFGetRetainCount(raw), 1);
        // The holder gives up its reference without releasing it. Adopting it again below leaves
        // the holder to free the string.
        CFStringRef given = adopted.release();
        EXPECT_FALSE(adopted);
        EXPECT_EQ(CFGetRetainCount(given), 1);
        adopted.reset(given);
    }
    CFRef<CFErrorRef> error;
    CFRef<CFDataRef> bad = makeCFData("not a plist");
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, bad.get(), 0, nullptr, error.initializeInto()),
              nullptr);
    EXPECT_TRUE(error);
    // initializeInto releases what the holder had before handing out the slot.
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, bad.get(), 0, nullptr, error.initializeInto()),
              nullptr);
    EXPECT_TRUE(error);
}

}  // namespace
