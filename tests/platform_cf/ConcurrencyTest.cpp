// Shared immutable objects retained and released from several threads.
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "CFRef.h"
#include "CFTestSupport.h"

namespace {

// Puts reference counting and property-list parsing under load from several threads at once.
// Objects are built on the main thread, shared with the workers, and judged after all workers have
// joined. The first test checks the final retain count, the second lets any thread perform the
// last release, and the third compares parse results with a reference.
TEST(CFConcurrency, RetainAndReleaseFromManyThreads) {
    CFRef<CFStringRef> shared = makeCFString("shared by every thread");
    CFRef<CFMutableDictionaryRef> dict(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(dict.get(), CFSTR("k"), shared.get());
    CFRef<CFDictionaryRef> frozen(CFDictionaryCreateCopy(nullptr, dict.get()));
    // Drops the mutable dictionary's reference to the string; otherwise the final count would be 3
    // instead of 2.
    dict.reset();

    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // The dictionary returns a borrowed reference, so it is retained before being
                // wrapped. `extra` adopts a second one, making two retains and two releases per
                // round.
                auto value =
                    CFRef<CFTypeRef>::retain(CFDictionaryGetValue(frozen.get(), CFSTR("k")));
                CFRef<CFTypeRef> extra(CFRetain(value.get()));
                ASSERT_EQ(CFGetTypeID(value.get()), CFStringGetTypeID());
                // "shared by every thread" has 22 characters.
                ASSERT_EQ(CFStringGetLength(static_cast<CFStringRef>(value.get())), 22);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // One reference held by `shared`, one by the dictionary.
    EXPECT_EQ(CFGetRetainCount(shared.get()), 2);
}

TEST(CFConcurrency, LastReleaseOnAnotherThreadFreesOnce) {
    for (int round = 0; round < 200; ++round) {
        CFStringRef string =
            CFStringCreateWithCString(nullptr, "handed over", kCFStringEncodingUTF8);
        std::vector<std::thread> threads;
        // Taken before any thread starts, so each worker owns the reference it releases. With the
        // creator's own that makes five references and five releases, in any order.
        for (int t = 0; t < 4; ++t) CFRetain(string);
        for (int t = 0; t < 4; ++t) threads.emplace_back([string] { CFRelease(string); });
        CFRelease(string);
        for (std::thread& thread : threads) thread.join();
    }
}

TEST(CFConcurrency, PropertyListsParseOnSeveralThreadsAtOnce) {
    const std::string xml =
        "<plist version=\"1.0\"><dict><key>General</key><dict><key>fbe_port</key>"
        "<integer>443</integer></dict></dict></plist>";
    ParseResult reference = parsePlist(xml);
    ASSERT_TRUE(reference.plist);
    const std::string binary = serialize(reference.plist.get(), kCFPropertyListBinaryFormat_v1_0);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t) {
        // `t` is captured by value because the loop changes it while threads run. Odd threads
        // parse XML and even ones binary.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                ParseResult parsed = parsePlist(t % 2 ? xml : binary);
                // The first 40 characters end inside the first closing key tag, so this parse must
                // yield no list.
                ParseResult broken = parsePlist(xml.substr(0, 40));  // errors on every thread too
                if (!parsed.plist || !CFEqual(parsed.plist.get(), reference.plist.get()) ||
                    broken.plist) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
