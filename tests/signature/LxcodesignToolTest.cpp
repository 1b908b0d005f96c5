// The lxcodesign tool as the build and the developers run it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "SignatureTestSupport.h"

namespace {

struct ToolRun {
    int status;
    std::string out;
};

ToolRun Tool(const std::string& args) {
    const std::string command = std::string(LXCODESIGN_TOOL) + " " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, ""};
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

class LxcodesignToolTest : public ::testing::Test {
protected:
    std::string copy(const char* from, const char* name) {
        std::string to = root_.dir().file(name);
        sigtest::CopyFile(from, to);
        return to;
    }
    sigtest::ProductRoot root_;
};

TEST_F(LxcodesignToolTest, VerifyExitStatus) {
    const std::string anchors = Quote(LXFB_DEVID_CA);
    EXPECT_EQ(0, Tool("verify --anchors " + anchors + " " + Quote(copy(LXSIG_SIGNED_ONE, "one.so"))).status);
    EXPECT_EQ(1, Tool("verify --anchors " + anchors + " " + Quote(copy(LXSIG_UNSIGNED, "u.so"))).status);
    EXPECT_EQ(2, Tool("verify " + Quote(root_.dir().file("missing"))).status);
    EXPECT_EQ(2, Tool("verify").status);
    EXPECT_EQ(2, Tool("verify --bogus x").status);
    EXPECT_EQ(2, Tool("sign " + Quote(copy(LXSIG_UNSIGNED, "v.so"))).status);
    EXPECT_EQ(0, Tool("--help").status);
}

TEST_F(LxcodesignToolTest, AnchorsOptionReplacesTheTrustStore) {
    // The root's own store trusts the development CA; an unrelated store does not.
    const std::string file = Quote(copy(LXSIG_SIGNED_ONE, "one.so"));
    EXPECT_EQ(0, Tool("verify " + file).status);
    const std::string other = root_.dir().file("other-anchors.pem");
    std::FILE* f = std::fopen(other.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(lxfix::FixturePki::Shared().anchorsPem().c_str(), f);
    std::fclose(f);
    EXPECT_EQ(1, Tool("verify --anchors " + Quote(other) + " " + file).status);
}

TEST_F(LxcodesignToolTest, SignThenVerify) {
    const std::string dir = LXFB_DEVID_CA;
    const std::string devid = dir.substr(0, dir.rfind('/'));
    const std::string file = Quote(copy(LXSIG_UNSIGNED, "fresh.so"));
    EXPECT_EQ(1, Tool("verify " + file).status);
    EXPECT_EQ(0, Tool("sign --key " + Quote(devid + "/dev-signing-key.pem") + " --cert " +
                      Quote(devid + "/dev-signing-cert.pem") + " --chain " + Quote(devid + "/dev-chain.pem") +
                      " " + file)
                     .status);
    EXPECT_EQ(0, Tool("verify " + file).status);

    const std::string notElf = root_.dir().file("notes.txt");
    std::FILE* f = std::fopen(notElf.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("plain text", f);
    std::fclose(f);
    EXPECT_EQ(2, Tool("sign --key " + Quote(devid + "/dev-signing-key.pem") + " --cert " +
                      Quote(devid + "/dev-signing-cert.pem") + " " + Quote(notElf))
                     .status);
    EXPECT_EQ("plain text", sigtest::ReadAll(notElf));
}

TEST_F(LxcodesignToolTest, InfoJsonHasTheRecordKeys) {
    ToolRun run = Tool("info --json " + Quote(copy(LXSIG_SIGNED_ONE, "one.so")));
    ASSERT_EQ(0, run.status);
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(true, j["verdict"]);
    EXPECT_EQ("Unknown", j["obtained_from"]);
    EXPECT_EQ(0, j["result"]);
    EXPECT_EQ(true, j["valid"]);
    EXPECT_EQ(false, j["valid_resource"]);
    EXPECT_EQ(0, j["flags"]);
    EXPECT_EQ("liblxsig_signed_one.so", j["identifier"]);
    EXPECT_EQ(LXFB_DEVID_TEAM_ID, j["team_identifer"]);
    EXPECT_EQ(0, j["system_return"]);
    ASSERT_EQ(2u, j["authority"].size());
    EXPECT_EQ(LXFB_DEVID_SIGNER_CN, j["authority"][0]);
    EXPECT_EQ(2u, j["publickeysha256"].size());
    EXPECT_FALSE(j.contains("entitlements"));

    ToolRun adhoc = Tool("info --json " + Quote(copy(LXSIG_UNSIGNED, "u.so")));
    ASSERT_EQ(0, adhoc.status);
    const nlohmann::json u = nlohmann::json::parse(adhoc.out);
    EXPECT_EQ(false, u["verdict"]);
    for (const char* key : {"valid", "valid_resource", "authority", "publickeysha256", "identifier"})
        EXPECT_FALSE(u.contains(key)) << key;
}

}  // namespace
