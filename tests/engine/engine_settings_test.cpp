// The engine's settings file: sizes with their suffixes, comments, lines
// that cannot be used, and the defaults drawn from the file system's space.
#include <gtest/gtest.h>

#include "engine_settings.h"

namespace lxfb {
namespace {

TEST(EngineSettings, SizesTakeBinarySuffixes) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"800", 800},
        {"16K", 16 * 1024},
        {"64M", 64ull << 20},
        {"2G", 2ull << 30},
        {"64 MB", 64ull << 20},
        {"1k", 1024},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"-1", std::nullopt},
        {"12T", std::nullopt},
        {"1.5G", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"17179869184G", std::nullopt},  // 2^64 bytes
    };
    for (const Case& c : cases) EXPECT_EQ(c.bytes, parseByteSize(c.text)) << '"' << c.text << '"';
}

TEST(EngineSettings, LinesAreReadAndTheUnusableOnesNamed) {
    std::vector<SettingsProblem> problems;
    const EngineSettings settings = parseEngineSettings(
        "# the engine's settings\n"
        "spool_cap = 256M   # a quarter of the default ceiling\n"
        "\n"
        "spool_keep_free=2G\n"
        "spool_cap = 0\n"
        "colour = blue\n"
        "just words\n",
        &problems);
    EXPECT_EQ(std::optional<uint64_t>(256ull << 20), settings.spoolCapBytes);
    EXPECT_EQ(std::optional<uint64_t>(2ull << 30), settings.keepFreeBytes);
    ASSERT_EQ(3u, problems.size());
    EXPECT_EQ(5u, problems[0].line);  // a cap of nothing would refuse everything
    EXPECT_EQ(6u, problems[1].line);
    EXPECT_EQ(7u, problems[2].line);
}

TEST(EngineSettings, DefaultsFollowTheFileSystem) {
    EXPECT_EQ(100u, defaultSpoolCap(1000));
    EXPECT_EQ(1ull << 30, defaultSpoolCap(100ull << 30));  // 10 % of 100 GiB is over the ceiling
    EXPECT_EQ(50u, defaultKeepFree(1000));
    EXPECT_EQ(1ull << 30, defaultKeepFree(500ull << 30));
}

}  // namespace
}  // namespace lxfb
