// proc_pidpath and CC_SHA256 of the System layer.
#include <CommonCrypto/CommonDigest.h>
#include <gtest/gtest.h>
#include <libproc.h>
#include <limits.h>
#include <unistd.h>

#include <string>

namespace {

std::string Hex(const unsigned char* bytes, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

TEST(ProcPidPathTest, AnswersThisTestsExecutable) {
    char expected[PATH_MAX + 1] = {};
    const ssize_t n = readlink("/proc/self/exe", expected, PATH_MAX);
    ASSERT_GT(n, 0);

    char buffer[1281] = {};
    EXPECT_EQ(proc_pidpath(getpid(), buffer, 1280), n);
    EXPECT_STREQ(buffer, expected);
}

TEST(ProcPidPathTest, FailsWithZeroForNoProcessOrNoRoom) {
    char buffer[PROC_PIDPATHINFO_MAXSIZE] = {};
    EXPECT_EQ(proc_pidpath(-1, buffer, sizeof buffer), 0);
    EXPECT_EQ(proc_pidpath(0x3fffffff, buffer, sizeof buffer), 0);
    EXPECT_EQ(proc_pidpath(getpid(), buffer, 4), 0);
    EXPECT_EQ(proc_pidpath(getpid(), nullptr, sizeof buffer), 0);
}

TEST(CommonDigestTest, Sha256OfKnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        unsigned char md[CC_SHA256_DIGEST_LENGTH];
        EXPECT_EQ(CC_SHA256(c.input.data(), static_cast<CC_LONG>(c.input.size()), md), md);
        EXPECT_EQ(Hex(md, sizeof md), c.digest);

        // The same digest fed one byte at a time.
        CC_SHA256_CTX ctx;
        ASSERT_EQ(CC_SHA256_Init(&ctx), 1);
        for (char byte : c.input) ASSERT_EQ(CC_SHA256_Update(&ctx, &byte, 1), 1);
        unsigned char incremental[CC_SHA256_DIGEST_LENGTH];
        ASSERT_EQ(CC_SHA256_Final(incremental, &ctx), 1);
        EXPECT_EQ(Hex(incremental, sizeof incremental), c.digest);
    }
}

}  // namespace
