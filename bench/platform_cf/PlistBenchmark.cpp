// Cost of reading and writing settings-like property lists: a dictionary of
// N entries, each a small dictionary of a string, an integer and a boolean.
#include <CoreFoundation/CoreFoundation.h>
#include <benchmark/benchmark.h>

#include <string>

#include "CFRef.h"

namespace {

// The dictionaries retain what is put into them through the kCFType callbacks, so the local
// references can go at the end of each pass and the tree keeps its contents alive.
CFRef<CFDictionaryRef> settings(int entries) {
    CFRef<CFMutableDictionaryRef> root(CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    for (int i = 0; i < entries; ++i) {
        CFRef<CFMutableDictionaryRef> entry(CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
        CFRef<CFStringRef> host(
            CFStringCreateWithCString(nullptr, "feedback.example.invalid", kCFStringEncodingUTF8));
        // The number type must match the C type of i, since CFNumberCreate reads through the
        // pointer. The port thus differs from entry to entry, while the host repeats.
        CFRef<CFNumberRef> port(CFNumberCreate(nullptr, kCFNumberIntType, &i));
        CFDictionarySetValue(entry.get(), CFSTR("fbe_server_host"), host.get());
        CFDictionarySetValue(entry.get(), CFSTR("fbe_port"), port.get());
        CFDictionarySetValue(entry.get(), CFSTR("enable_feedback"), kCFBooleanTrue);
        // The index keeps the keys distinct; with equal keys, CFDictionarySetValue would replace
        // the earlier entry and the tree would stay at one.
        std::string key = "General" + std::to_string(i);
        CFRef<CFStringRef> name(
            CFStringCreateWithCString(nullptr, key.c_str(), kCFStringEncodingUTF8));
        CFDictionarySetValue(root.get(), name.get(), entry.get());
    }
    // Hands the one reference over under the immutable type, without another retain.
    return CFRef<CFDictionaryRef>(root.release());
}

void writeList(benchmark::State& state, CFPropertyListFormat format) {
    CFRef<CFDictionaryRef> tree = settings(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Released at the end of each pass, so the time covers freeing the output as well as
        // writing it.
        CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, tree.get(), format, 0, nullptr));
        benchmark::DoNotOptimize(data.get());
    }
}

void readList(benchmark::State& state, CFPropertyListFormat format) {
    CFRef<CFDictionaryRef> tree = settings(static_cast<int>(state.range(0)));
    // Serialized once before the loop, so only parsing and freeing the result are timed.
    CFRef<CFDataRef> data(CFPropertyListCreateData(nullptr, tree.get(), format, 0, nullptr));
    for (auto _ : state) {
        // Asks for mutable dictionaries; strings and other leaves stay immutable.
        CFRef<CFPropertyListRef> plist(CFPropertyListCreateWithData(
            nullptr, data.get(), kCFPropertyListMutableContainers, nullptr, nullptr));
        if (!plist) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(plist.get());
    }
    // The length is that of the serialized form, which differs between XML and binary for the same
    // tree, so compare the two formats by time and not by bytes per second.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * CFDataGetLength(data.get()));
}

void BM_WriteXml(benchmark::State& state) { writeList(state, kCFPropertyListXMLFormat_v1_0); }
void BM_WriteBinary(benchmark::State& state) { writeList(state, kCFPropertyListBinaryFormat_v1_0); }
void BM_ReadXml(benchmark::State& state) { readList(state, kCFPropertyListXMLFormat_v1_0); }
void BM_ReadBinary(benchmark::State& state) { readList(state, kCFPropertyListBinaryFormat_v1_0); }

// One entry shows the fixed cost of a call, 1000 the cost per entry: the difference of the two
// times divided by 999.
BENCHMARK(BM_WriteXml)->Arg(1)->Arg(1000);
BENCHMARK(BM_WriteBinary)->Arg(1)->Arg(1000);
BENCHMARK(BM_ReadXml)->Arg(1)->Arg(1000);
BENCHMARK(BM_ReadBinary)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
