// Inspecting a ~200 MB signed Mach-O (create, validity check as the
// inspector asks for it, signing information) against a bare SHA-256 of the
// same bytes through one mapping, in the same run. The counter
// "vs_sha256" is the inspection's time per run divided by the bare hash's.
#include <Security/SecLinuxExtensions.h>
#include <Security/Security.h>

#include "FixturePki.h"
#include "MachOFixtures.h"
#include "TempDir.h"

#include <CFRef.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The shift gives 200 MiB, that is 209,715,200 bytes of code. The file on disk is larger by its
// headers and signature, and the bare hash reads all of it.
constexpr size_t kCodeSize = size_t(200) << 20;
constexpr SecCSFlags kInspectorFlags =
    kSecCSCheckAllArchitectures | kSecCSDoNotValidateResources | kSecCSStrictValidate;

// A large signed file and the anchors that trust it, made once for the run.
struct LargeFile {
    // Declared before path, because path's initializer calls dir.file() and members are
    // initialized in declaration order.
    lxtest::TempDir dir{"bench-codesign"};
    std::string path = dir.file("large");

    LargeFile() {
        lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::DeveloperId);
        lxfix::SliceSpec slice;
        // The slice keeps only a pointer, so chain has to stay alive until BuildThin has returned.
        slice.chain = &chain;
        slice.codeSize = kCodeSize;
        slice.version = 0x20500;
        lxfix::WriteFile(path, lxfix::BuildThin(slice));
        const std::string anchors = dir.file("anchors.pem");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed over on the next line.
        std::ofstream(anchors) << lxfix::FixturePki::Shared().anchorsPem();
        SecLinuxSetAnchorsFile(anchors.c_str());
    }
};

const LargeFile& largeFile() {
    // Built on the first call, which timed() makes before its loop, so making the file is never
    // measured; both benchmarks then share the one file.
    static const LargeFile file;
    return file;
}

double g_bareSeconds = 0;  // the best bare SHA-256 time; benchmarks run one at a time

// Maps the file afresh on each call, so the time includes the page faults of reading through the
// mapping as well as the hashing. Failing to open, stat or map the file aborts the run.
void bareSha256(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) std::abort();
    void* base = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (base == MAP_FAILED) std::abort();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(base, static_cast<size_t>(st.st_size), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
    ::munmap(base, static_cast<size_t>(st.st_size));
    ::close(fd);
}

// Each of the three steps aborts on anything but success, so a reported time always stands for a
// complete inspection and never for an early rejection.
void inspect(const std::string& path) {
    CFRef<CFURLRef> url(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(path.data()),
                                             static_cast<CFIndex>(path.size()),
                                             kCFStringEncodingUTF8, nullptr));
    CFRef<SecStaticCodeRef> code;
    if (SecStaticCodeCreateWithPath(url.get(), 0, code.initializeInto()) != errSecSuccess)
        std::abort();
    CFRef<CFErrorRef> error;
    if (SecStaticCodeCheckValidityWithErrors(code.get(), kInspectorFlags, nullptr,
                                             error.initializeInto()) != errSecSuccess)
        std::abort();
    CFRef<CFDictionaryRef> info;
    if (SecCodeCopySigningInformation(code.get(), kSecCSSigningInformation,
                                      info.initializeInto()) != errSecSuccess)
        std::abort();
}

template <typename Work>
void timed(benchmark::State& state, Work work, double& best) {
    const std::string& path = largeFile().path;
    work(path);  // warm the page cache
    // Zero means "no sample yet"; the loop below then keeps the smallest time, so 0.31, 0.29 and
    // 0.30 s leave 0.29.
    best = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        work(path);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (best == 0 || seconds < best) best = seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(kCodeSize));
}

void BM_BareSha256(benchmark::State& state) { timed(state, bareSha256, g_bareSeconds); }

void BM_InspectSignedMachO(benchmark::State& state) {
    double best = 0;
    timed(state, inspect, best);
    // Without an earlier bare run, for instance when a filter selects only this benchmark, the
    // divisor is still 0 and the counter is left out. Otherwise 0.30 s against 0.15 s gives 2.0.
    if (g_bareSeconds > 0) state.counters["vs_sha256"] = best / g_bareSeconds;
}

// Benchmarks run in the order they are registered, so the bare hash must stay first to fill
// g_bareSeconds. Manual time makes the library use what timed() reports.
BENCHMARK(BM_BareSha256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InspectSignedMachO)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
