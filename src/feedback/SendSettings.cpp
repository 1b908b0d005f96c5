#include "SendSettings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "PluginState.h"

namespace lum {
namespace obrix {
namespace {

// The copy, in words so that reading it while it is rewritten is no data
// race: word 0 the flags and the version's length, word 1 product_id and
// product_lang_code, then the version text.
constexpr size_t kVersionWords = 30;
constexpr size_t kMaxVersionBytes = kVersionWords * 8;
constexpr uint64_t kEnabled = 1;
constexpr uint64_t kHasLangCode = 2;
constexpr uint64_t kFits = 4;
// Keeps the length clear of the three flag bits: length 5 with kEnabled and kFits gives 5 * 256 +
// 1 + 4 = 1285.
constexpr unsigned kLengthShift = 8;

// Odd while a writer rewrites the words; 0 until the first publication.
std::atomic<uint64_t> g_sequence{0};
std::atomic<uint64_t> g_words[2 + kVersionWords];

SendSettings readLocked() {
    SendSettings settings;
    ConfigReadLock lock;
    settings.enableFeedback = g_fbeCfg.enable_feedback();
    settings.productId = g_fbeCfg.product_id();
    settings.productVersion = g_fbeCfg.product_version();
    settings.hasLangCode = g_fbeCfg.has_product_lang_code();
    settings.langCode = g_fbeCfg.product_lang_code();
    return settings;
}

}  // namespace

void publishSendSettings() noexcept {
    const std::string& version = g_fbeCfg.product_version();
    const bool fits = version.size() <= kMaxVersionBytes;
    uint64_t flags = (g_fbeCfg.enable_feedback() ? kEnabled : 0) |
                     (g_fbeCfg.has_product_lang_code() ? kHasLangCode : 0) | (fits ? kFits : 0);
    if (fits) flags |= static_cast<uint64_t>(version.size()) << kLengthShift;
    uint64_t text[kVersionWords] = {};
    if (fits && !version.empty()) std::memcpy(text, version.data(), version.size());

    // One writer at a time: the write lock is held.
    const uint64_t sequence = g_sequence.load(std::memory_order_relaxed);
    g_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    g_words[0].store(flags, std::memory_order_relaxed);
    g_words[1].store(
        static_cast<uint32_t>(g_fbeCfg.product_id()) |
            (static_cast<uint64_t>(static_cast<uint32_t>(g_fbeCfg.product_lang_code())) << 32),
        std::memory_order_relaxed);
    for (size_t i = 0; i < kVersionWords; ++i)
        g_words[2 + i].store(text[i], std::memory_order_relaxed);
    g_sequence.store(sequence + 2, std::memory_order_release);
}

SendSettings readSendSettings() {
    uint64_t words[2 + kVersionWords];
    for (;;) {
        const uint64_t before = g_sequence.load(std::memory_order_acquire);
        if (before == 0) return readLocked();
        if (before & 1) continue;
        for (size_t i = 0; i < 2 + kVersionWords; ++i)
            words[i] = g_words[i].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_sequence.load(std::memory_order_relaxed) == before) break;
    }
    if (!(words[0] & kFits)) return readLocked();
    SendSettings settings;
    settings.enableFeedback = (words[0] & kEnabled) != 0;
    settings.hasLangCode = (words[0] & kHasLangCode) != 0;
    settings.productId = static_cast<int>(static_cast<uint32_t>(words[1]));
    settings.langCode = static_cast<int>(static_cast<uint32_t>(words[1] >> 32));
    const size_t length = static_cast<size_t>(words[0] >> kLengthShift);
    settings.productVersion.assign(reinterpret_cast<const char*>(words + 2), length);
    return settings;
}

}  // namespace obrix
}  // namespace lum
