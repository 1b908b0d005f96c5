// Sends read the settings from a copy that every release of the settings
// write lock publishes. A send racing with a set command must see the
// settings as one holder of the lock left them, never a mix of two.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "PluginState.h"
#include "SendSettings.h"

namespace lum {
namespace obrix {
namespace {

struct State {
    int productId;
    std::string version;
    bool hasLang;
    int lang;
    bool enabled;
};

void store(const State& s) {
    ConfigWriteLock lock;
    g_fbeCfg.set_product_id(s.productId);
    g_fbeCfg.set_product_version(s.version);
    if (s.hasLang) g_fbeCfg.set_product_lang_code(s.lang);
    else g_fbeCfg.clear_product_lang_code();
    g_fbeCfg.set_enable_feedback(s.enabled);
}

bool is(const SendSettings& got, const State& s) {
    return got.productId == s.productId && got.productVersion == s.version &&
           got.hasLangCode == s.hasLang && (!s.hasLang || got.langCode == s.lang) &&
           got.enableFeedback == s.enabled;
}

TEST(SendSettingsTest, ReadersRacingAWriterSeeOneWholeStateOrTheOther) {
    // The second version is longer than the copy holds: read under the lock.
    const State states[] = {
        {460, "10.1", false, 0, true},
        {-17, "12.0.3-beta", true, 2052, false},
        {7, std::string(300, 'v'), true, -1, true},
    };
    store(states[0]);
    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&] {
            while (!done.load()) {
                const SendSettings got = readSendSettings();
                if (!is(got, states[0]) && !is(got, states[1]) && !is(got, states[2])) ++mixed;
                ++reads;
            }
        });
    // Enough flips and reads that they overlap; ended by count, not by time.
    for (int i = 0; i < 20000 || reads.load() < 20000; ++i) store(states[i % 3]);
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(0, mixed.load());
    store(states[1]);
    EXPECT_TRUE(is(readSendSettings(), states[1]));
}

}  // namespace
}  // namespace obrix
}  // namespace lum
