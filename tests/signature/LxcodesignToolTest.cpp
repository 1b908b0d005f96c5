// The lxcodesign tool as the build and the developers run it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "SignatureTestSupport.h"
#include "StatusNames.h"
#include "tool_test_helpers.h"
#include "lxfb_version.h"

namespace {

// Runs the lxcodesign executable through a shell and judges it by its exit status, its text and
// its JSON. The fixture supplies a product root, whose trust store the tool uses unless a test
// passes --anchors or removes the environment variable, and copies of libraries that a test may
// sign or inspect. Tests on real samples skip themselves when the sample folder is absent. For
// verify, status 0 means accepted, 1 not accepted and 2 that the request could not be carried out.
// Info returns 0 for a valid ad-hoc signature too, although its verdict is "not accepted".
struct ToolRun {
    int status;
    std::string out;
};

// `args` and `prefix` are shell words, quoted by the caller.
ToolRun Tool(const std::string& args, const std::string& prefix = "") {
    const std::string command = prefix + std::string(LXCODESIGN_TOOL) + " " + args;
    const lxfb_test::ProcessResult run = lxfb_test::RunProcess({"/bin/sh", "-c", command});
    return {run.exit_status, run.out};
}

// Single quotes stop all expansion by the shell, but the text itself must not contain a single
// quote, which would end the quoting.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Sample(const char* name) { return std::string(LXFB_SAMPLES_DIR) + "/" + name; }

// The designated requirement of the Developer ID sample, as the requirement
// language writes it (the usual one of Developer ID code).
#define DEVID_SAMPLE_DESIGNATED                                                            \
    "identifier copilot and anchor apple generic and certificate "                         \
    "1[field.1.2.840.113635.100.6.2.6] "                                                   \
    "/* exists */ and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and " \
    "certificate leaf[subject.OU] = VEKTX9H2N7"

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would go on. The README stands for the whole folder,
// and the loop form makes the macro usable as a single statement.
#define REQUIRE_SAMPLES()                                                           \
    do {                                                                            \
        if (sigtest::ReadAll(Sample("README.md")).empty())                          \
            GTEST_SKIP() << "real samples not found in " << LXFB_SAMPLES_DIR        \
                         << " (set LXFB_SAMPLES_DIR to the folder of the samples)"; \
    } while (0)

class LxcodesignToolTest : public ::testing::Test {
protected:
    // Tests work on copies because signing changes a file in place, and the build's own libraries
    // have to stay as they are. Two copies in one test need different names.
    std::string copy(const char* from, const char* name) {
        std::string to = root_.dir().file(name);
        sigtest::CopyFile(from, to);
        return to;
    }
    // The header and the signature of the Developer ID sample at the offsets
    // they had (as its README gives them) rebuild the executable with zero
    // code pages.
    std::string rebuiltDeveloperIdSample() {
        const std::string header = sigtest::ReadAll(Sample("devid-x86_64.header"));
        const std::string signature = sigtest::ReadAll(Sample("devid-x86_64.signature"));
        const std::string path = root_.dir().file("copilot");
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The ASSERT macros return without a value and so cannot be used in a function that
        // returns a string. The failure is recorded here and the function leaves by hand on the
        // next line.
        EXPECT_NE(nullptr, f);
        if (f == nullptr) return path;
        std::fwrite(header.data(), 1, header.size(), f);
        // Seeking past the end leaves a gap that reads as zeros, which stands in for the code
        // pages. The offset equals the code limit that the CodeDirectory states, so the signature
        // lands right after the last hashed byte.
        std::fseek(f, 186737744, SEEK_SET);
        std::fwrite(signature.data(), 1, signature.size(), f);
        std::fclose(f);
        // Sets the exact length of the original executable. Anything between the end of the
        // signature data and that length reads as zeros too.
        EXPECT_EQ(0, truncate(path.c_str(), 188215792));
        return path;
    }
    // A new product root for each test, and the place where its files are written.
    sigtest::ProductRoot root_;
};

TEST_F(LxcodesignToolTest, VerifyExitStatus) {
    const std::string anchors = Quote(LXFB_DEVID_CA);
    EXPECT_EQ(
        0,
        Tool("verify --anchors " + anchors + " " + Quote(copy(LXSIG_SIGNED_ONE, "one.so"))).status);
    // An unsigned file was read and judged, so it gives 1. Files that cannot be opened, missing
    // arguments, unknown options and signing without a key give 2 below, which lets a build script
    // tell a refusal from a failed run.
    EXPECT_EQ(
        1, Tool("verify --anchors " + anchors + " " + Quote(copy(LXSIG_UNSIGNED, "u.so"))).status);
    EXPECT_EQ(2, Tool("verify " + Quote(root_.dir().file("missing"))).status);
    EXPECT_EQ(2, Tool("verify").status);
    EXPECT_EQ(2, Tool("verify --bogus x").status);
    EXPECT_EQ(2, Tool("sign " + Quote(copy(LXSIG_UNSIGNED, "v.so"))).status);
    EXPECT_EQ(0, Tool("--help").status);
}

TEST_F(LxcodesignToolTest, ExitStatusesOfVerifyAndInfo) {
    const std::string anchors = " --anchors " + Quote(LXFB_DEVID_CA) + " ";
    const std::string directory = root_.dir().path();
    // One row per kind of file, with the status expected from verify and from info.
    const struct {
        const char* what;
        std::string file;
        int verify;
        int info;
    } cases[] = {
        {"signed and trusted", copy(LXSIG_SIGNED_ONE, "one.so"), 0, 0},
        {"unsigned", copy(LXSIG_UNSIGNED, "u.so"), 1, 1},
        {"a directory", directory, 2, 2},
        {"missing", root_.dir().file("missing"), 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.verify, Tool("verify" + anchors + Quote(c.file)).status);
        // The output format must not influence the exit status, so each command runs once as text
        // and once as JSON.
        EXPECT_EQ(c.verify, Tool("verify --json" + anchors + Quote(c.file)).status);
        EXPECT_EQ(c.info, Tool("info" + anchors + Quote(c.file)).status);
        EXPECT_EQ(c.info, Tool("info --json" + anchors + Quote(c.file)).status);
    }
}

TEST_F(LxcodesignToolTest, VerifySaysWhyAFileIsNotAccepted) {
    // A store that holds only the fixture PKI's anchors. The sample library is signed under the
    // development CA, so its intact signature has to fail on trust alone.
    const std::string other = root_.dir().file("other-anchors.pem");
    std::FILE* f = std::fopen(other.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(lxfix::FixturePki::Shared().anchorsPem().c_str(), f);
    // Closing flushes the file; the tool is a separate process and would otherwise find it empty
    // or incomplete.
    std::fclose(f);
    // The numeric status, its symbolic name and the sentence are listed separately because the
    // JSON output has a field for each. The sentence for an untrusted chain also names the anchors
    // file that was used.
    const struct {
        const char* what;
        std::string args;
        int status;
        const char* status_name;
        std::string reason;
    } cases[] = {
        {"unsigned", Quote(copy(LXSIG_UNSIGNED, "u.so")), -67062, "errSecCSUnsigned",
         "errSecCSUnsigned (-67062): The code object is not signed at all."},
        {"an untrusted chain",
         "--anchors " + Quote(other) + " " + Quote(copy(LXSIG_SIGNED_ONE, "one.so")), -2147409622,
         "CSSMERR_TP_NOT_TRUSTED",
         "CSSMERR_TP_NOT_TRUSTED (-2147409622): The certificate chain is not trusted. Anchors: " +
             other + "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun text = Tool("verify " + c.args);
        EXPECT_EQ(1, text.status);
        // The text output puts the file before the colon and ends the line right after the reason,
        // so the line break checks that nothing follows it.
        EXPECT_TRUE(Contains(text.out, ": not accepted: " + c.reason + "\n")) << text.out;
        const ToolRun json = Tool("verify --json " + c.args);
        const nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_EQ(false, j["accepted"]);
        EXPECT_EQ(c.status, j["status"]);
        EXPECT_EQ(c.status_name, j["status_name"]);
        EXPECT_EQ(c.reason, j["reason"]);
    }
    // An accepted file has an empty reason, not a missing one, so readers of the JSON can use the
    // key without checking for it.
    const ToolRun accepted = Tool("verify --json " + Quote(copy(LXSIG_SIGNED_ONE, "two.so")));
    const nlohmann::json j = nlohmann::json::parse(accepted.out);
    EXPECT_EQ(true, j["accepted"]);
    EXPECT_EQ("errSecSuccess", j["status_name"]);
    EXPECT_EQ("", j["reason"]);
}

TEST_F(LxcodesignToolTest, EveryCommandHasHelpAndTheToolAVersion) {
    for (const char* command : {"sign", "verify", "info"}) {
        SCOPED_TRACE(command);
        const ToolRun run = Tool(std::string(command) + " --help");
        EXPECT_EQ(0, run.status);
        // Position 0 means that the output starts with the usage line of that very command, not
        // with general help or an error.
        EXPECT_EQ(0u, run.out.find(std::string("usage: lxcodesign ") + command)) << run.out;
    }
    const ToolRun version = Tool("--version");
    EXPECT_EQ(0, version.status);
    // The version comes from the same header as the tool's, joined at compile time, so a release
    // needs no change here.
    EXPECT_EQ("lxcodesign (LxFeedBack) " LXFB_VERSION "\n", version.out);
}

TEST_F(LxcodesignToolTest, WithoutAProductRootTheAnchorsBesideTheToolAreUsed) {
    const std::string file = Quote(copy(LXSIG_SIGNED_ONE, "one.so"));
    // The fixture's product root is announced to the tool through the environment; "env -u"
    // removes it for this one run and so forces the fallback.
    const ToolRun run = Tool("info --json " + file, "env -u LUMORANDIX_ROOT ");
    const nlohmann::json j = nlohmann::json::parse(run.out);
    const std::string anchors = j["anchors"];
    EXPECT_EQ(std::string(LXCODESIGN_BUNDLED_ANCHORS), anchors);
    // The build tree's store is the installed one: Apple's root and the
    // development CA that signed the build's own libraries.
    EXPECT_EQ("errSecSuccess", j["status_name"]);
    EXPECT_EQ(true, j["accepted"]);
    // The engine that this build produced must verify with the bundled store alone, as it would
    // for a developer without a product root.
    const ToolRun engine = Tool("verify " + Quote(LXFB_BUILD_ENGINE), "env -u LUMORANDIX_ROOT ");
    EXPECT_EQ(0, engine.status) << engine.out;
    EXPECT_TRUE(Contains(engine.out, "accepted: signed by " LXFB_DEVID_SIGNER_CN)) << engine.out;
    // With a product root, the root's store.
    const nlohmann::json rooted = nlohmann::json::parse(Tool("info --json " + file).out);
    EXPECT_EQ(root_.anchorsPath(), rooted["anchors"]);
    EXPECT_EQ("errSecSuccess", rooted["status_name"]);
}

// Values from the samples' README.
TEST_F(LxcodesignToolTest, InfoDescribesTheAdhocSample) {
    REQUIRE_SAMPLES();
    const ToolRun text = Tool("info " + Quote(Sample("adhoc-arm64")));
    EXPECT_EQ(0, text.status);  // a valid ad-hoc signature
    // The flags value 0x20002 is 0x2 for adhoc plus 0x20000 for linker-signed. In "hashes=2566+0"
    // the first number counts code pages and the second the special slots, as the JSON fields
    // below show separately.
    for (const char* line :
         {"Format=Mach-O thin (arm64)\n", "Architecture=arm64\n", "  Identifier=a.out\n",
          "  CodeDirectory v=0x20400 flags=0x20002 (adhoc, linker-signed) hashes=2566+0 ",
          "  Hash type=sha256 size=32 page-size=4096\n", "  Signature=adhoc size=0\n",
          "TeamIdentifier=not set\n", "Authority=none\n", "Entitlements=none\n",
          "Verdict=not accepted: ad-hoc signature"})
        EXPECT_TRUE(Contains(text.out, line)) << line << " in\n" << text.out;
    const nlohmann::json j =
        nlohmann::json::parse(Tool("info --json " + Quote(Sample("adhoc-arm64"))).out);
    // The size is checked with ASSERT because the next line indexes the first element.
    ASSERT_EQ(1u, j["architectures"].size());
    const nlohmann::json& cd = j["architectures"][0]["code_directories"][0];
    EXPECT_EQ("0x20400", cd["version"]);
    EXPECT_EQ(0x20002, cd["flags"]);
    EXPECT_EQ(nlohmann::json::array({"adhoc", "linker-signed"}), cd["flag_names"]);
    EXPECT_EQ("sha256", cd["hash_type"]);
    EXPECT_EQ(4096, cd["page_size"]);
    EXPECT_EQ(2566, cd["code_slots"]);
    EXPECT_EQ(0, cd["special_slots"]);
    // A cdhash is 20 bytes long whatever the hash type, so a SHA-256 digest is cut and gives 40
    // hexadecimal digits.
    EXPECT_EQ(40u, cd["cdhash"].get<std::string>().size());
}

TEST_F(LxcodesignToolTest, InfoDescribesEachSliceOfTheUniversalSample) {
    REQUIRE_SAMPLES();
    const std::string file = Quote(Sample("fat-unsigned-x86_64-adhoc-arm64.node"));
    const ToolRun text = Tool("info " + file);
    EXPECT_EQ(1, text.status);  // one architecture is unsigned
    // One connected text checks the order of the slices as well as their content: the unsigned
    // x86_64 slice comes first and has no line but its signature, then the arm64 slice starts.
    EXPECT_TRUE(Contains(text.out,
                         "Format=Mach-O universal (x86_64 arm64)\n"
                         "Architecture=x86_64\n"
                         "  Signature=none\n"
                         "Architecture=arm64\n"
                         "  Identifier=fsevents.node\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out, "hashes=16+0")) << text.out;
    // The verdict names the architecture at fault, since the ad-hoc arm64 slice alone would not
    // explain errSecCSUnsigned.
    EXPECT_TRUE(Contains(
        text.out, "Verdict=not accepted: errSecCSUnsigned (-67062): the architecture(s) x86_64"))
        << text.out;
    const nlohmann::json j = nlohmann::json::parse(Tool("info --json " + file).out);
    ASSERT_EQ(2u, j["architectures"].size());
    EXPECT_EQ("none", j["architectures"][0]["signature"]);
    EXPECT_EQ("adhoc", j["architectures"][1]["signature"]);
    EXPECT_NE(j["architectures"][1]["code_directories"][0]["cdhash"], "");
}

TEST_F(LxcodesignToolTest, InfoDescribesTheDeveloperIdSample) {
    REQUIRE_SAMPLES();
    const std::string path = rebuiltDeveloperIdSample();
    const ToolRun text = Tool("info " + Quote(path));
    EXPECT_EQ(1, text.status);  // the zero pages do not match their hashes
    // The page count follows from the code limit: 186737744 bytes are 45590 full pages of 4096 and
    // a rest of 1104, so 45591 hashes. The seven after the plus sign are special slots. The three
    // authorities form one text so that their order from leaf to root is checked, and the size
    // after "Signature=cms" is left open.
    for (const char* line :
         {"Format=Mach-O thin (x86_64)\n", "  Identifier=copilot\n",
          "  CodeDirectory v=0x20500 flags=0x10000 (runtime) hashes=45591+7 code-limit=186737744\n",
          "  Hash type=sha256 size=32 page-size=4096\n",
          "  Signature=cms size=", "TeamIdentifier=VEKTX9H2N7\n",
          "Authority=Developer ID Application: GitHub (VEKTX9H2N7)\n"
          "Authority=Developer ID Certification Authority\n"
          "Authority=Apple Root CA\n",
          "Entitlements=\n<?xml", "<key>com.apple.security.cs.allow-jit</key>",
          "  Runtime Version=15.0.0\n", "  Info.plist=not bound\n", "  Sealed Resources=none\n",
          "  designated => " DEVID_SAMPLE_DESIGNATED "\n",
          "Verdict=not accepted: errSecCSSignatureFailed (-67061)"})
        EXPECT_TRUE(Contains(text.out, line)) << line << " in\n" << text.out;
    // The build tree's anchors hold Apple's root.
    const nlohmann::json j = nlohmann::json::parse(
        Tool("info --json --anchors " + Quote(LXCODESIGN_BUNDLED_ANCHORS) + " " + Quote(path)).out);
    const nlohmann::json& slice = j["architectures"][0];
    EXPECT_EQ("cms", slice["signature"]);
    EXPECT_GT(slice["signature_size"].get<int>(), 0);
    // Both a signingTime attribute and a time-stamp token, in UTC.
    EXPECT_EQ(20u, slice["signing_time"].get<std::string>().size());
    EXPECT_EQ(20u, slice["timestamp"].get<std::string>().size());
    // Apple's time-stamp authority chains to Apple Root CA, one of the anchors.
    EXPECT_EQ(true, slice["timestamp_trusted"]);
    EXPECT_EQ(7, slice["code_directories"][0]["special_slots"]);
    // Comparing with a whole object also proves that there is no requirement besides the
    // designated one.
    EXPECT_EQ(nlohmann::json({{"designated", DEVID_SAMPLE_DESIGNATED}}), slice["requirements"]);
}

// The figures of every sample against a parse of our own in Python
// (codesign_layout.py: Mach-O, SuperBlob and CodeDirectory headers, hashes
// with hashlib).
TEST_F(LxcodesignToolTest, InfoFiguresMatchAnIndependentParseOfTheSamples) {
    REQUIRE_SAMPLES();
    // The three samples cover a thin ad-hoc file, a universal file with an unsigned slice and a
    // CMS-signed file, so both parsers meet slices with no code directory too.
    for (const std::string& file :
         {Sample("adhoc-arm64"), Sample("fat-unsigned-x86_64-adhoc-arm64.node"),
          rebuiltDeveloperIdSample()}) {
        // The script runs through RunProcess directly, without a shell, so the path needs no
        // quoting here, unlike in the call of the tool below.
        const lxfb_test::ProcessResult parsed =
            lxfb_test::RunProcess({"/usr/bin/env", "python3", LXSIG_LAYOUT_SCRIPT, file});
        ASSERT_EQ(0, parsed.exit_status) << parsed.err;
        const nlohmann::json expected = nlohmann::json::parse(parsed.out)["architectures"];
        const nlohmann::json actual =
            nlohmann::json::parse(Tool("info --json " + Quote(file)).out)["architectures"];
        // Both counts, here and for the code directories, are asserted before the loops use one
        // parser's count to index the other's result.
        ASSERT_EQ(expected.size(), actual.size()) << file;
        for (size_t a = 0; a < expected.size(); ++a) {
            const nlohmann::json& want = expected[a];
            const nlohmann::json& got = actual[a];
            ASSERT_EQ(want["code_directories"].size(), got["code_directories"].size()) << file;
            for (size_t i = 0; i < want["code_directories"].size(); ++i) {
                const nlohmann::json& w = want["code_directories"][i];
                const nlohmann::json& g = got["code_directories"][i];
                char version[16];
                // The script gives the version as a number and the tool as text, so the number is
                // formatted first: 132096 becomes "0x20400".
                std::snprintf(version, sizeof version, "0x%x", w["version"].get<unsigned>());
                EXPECT_EQ(version, g["version"]) << file;
                for (const char* key : {"flags", "offset", "size", "cdhash", "cdhash_sha256"})
                    EXPECT_EQ(w[key], g[key]) << file << " " << key;
                // Older directories carry no runtime version. The default makes two missing values
                // equal, while a value found by only one of the parsers still fails.
                EXPECT_EQ(w.value("runtime_version", "absent"),
                          g.value("runtime_version", "absent"))
                    << file;
                // The tool reports Info.plist and resources once per slice, whereas the script
                // does so per code directory; the first directory is the one to compare.
                if (i == 0) {
                    EXPECT_EQ(w["info_plist_bound"], got["info_plist"]["bound"]) << file;
                    EXPECT_EQ(w["resources_sealed"], got["sealed_resources"]["sealed"]) << file;
                }
            }
            // The script lists which slots the SuperBlob has. The tool must show requirements
            // exactly when that slot exists, and an empty object counts as showing none.
            const nlohmann::json& slots = want["slots"];
            const bool hasRequirements =
                std::find(slots.begin(), slots.end(), "requirements") != slots.end();
            EXPECT_EQ(hasRequirements, got.contains("requirements") && !got["requirements"].empty())
                << file;
        }
    }
}

TEST(LxcodesignNames, PinTheirTexts) {
    // Names are matched by value, and a value without a name keeps its number, as -1 shows. The
    // trust error is negative because OSStatus is a signed 32-bit type.
    const struct {
        OSStatus status;
        const char* named;
    } statuses[] = {
        {0, "errSecSuccess (0)"},
        {-67062, "errSecCSUnsigned (-67062)"},
        {-67061, "errSecCSSignatureFailed (-67061)"},
        {-67045, "errSecCSSignatureInvalid (-67045)"},
        {-67049, "errSecCSBadObjectFormat (-67049)"},
        {-67068, "errSecCSStaticCodeNotFound (-67068)"},
        {-2147409622, "CSSMERR_TP_NOT_TRUSTED (-2147409622)"},
        {-1, "unknown status (-1)"},
    };
    for (const auto& s : statuses) EXPECT_EQ(s.named, lxcodesign::NamedStatus(s.status));
    // Flags print as the whole value followed by the names of its bits, from the lowest up. 0x3f01
    // is 0x1 for host plus the six bits from 0x100 to 0x2000, hence seven names. A bit without a
    // name, such as 0x40, appears as its own number, so no set bit is dropped.
    EXPECT_EQ("0x0 (none)", lxcodesign::FlagsText(0));
    EXPECT_EQ("0x20002 (adhoc, linker-signed)", lxcodesign::FlagsText(0x20002));
    EXPECT_EQ("0x10000 (runtime)", lxcodesign::FlagsText(0x10000));
    EXPECT_EQ("0x3f01 (host, hard, kill, expires, restrict, enforcement, library-validation)",
              lxcodesign::FlagsText(0x3f01));
    EXPECT_EQ("0x40 (0x40)", lxcodesign::FlagsText(0x40));
}

TEST_F(LxcodesignToolTest, AnchorsOptionReplacesTheTrustStore) {
    // The root's own store trusts the development CA; an unrelated store does not.
    const std::string file = Quote(copy(LXSIG_SIGNED_ONE, "one.so"));
    // This first run must succeed, otherwise the refusal at the end would not show that the other
    // store caused it.
    EXPECT_EQ(0, Tool("verify " + file).status);
    const std::string other = root_.dir().file("other-anchors.pem");
    std::FILE* f = std::fopen(other.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(lxfix::FixturePki::Shared().anchorsPem().c_str(), f);
    std::fclose(f);
    // If --anchors added to the root's store instead of replacing it, the development CA would
    // still be trusted and this would return 0.
    EXPECT_EQ(1, Tool("verify --anchors " + Quote(other) + " " + file).status);
}

TEST_F(LxcodesignToolTest, SignThenVerify) {
    // This is the path of the CA file; the signing key, certificate and chain lie in the same
    // folder, which the next line cuts out at the last slash.
    const std::string dir = LXFB_DEVID_CA;
    const std::string devid = dir.substr(0, dir.rfind('/'));
    const std::string file = Quote(copy(LXSIG_UNSIGNED, "fresh.so"));
    // The same copy is verified before and after signing, so the change from 1 to 0 is due to the
    // sign command alone, which rewrites the file in place.
    EXPECT_EQ(1, Tool("verify " + file).status);
    EXPECT_EQ(0, Tool("sign --key " + Quote(devid + "/dev-signing-key.pem") + " --cert " +
                      Quote(devid + "/dev-signing-cert.pem") + " --chain " +
                      Quote(devid + "/dev-chain.pem") + " " + file)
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
    // A refused file must keep its content: sign has to recognise that the input is unsuitable
    // before it writes anything.
    EXPECT_EQ("plain text", sigtest::ReadAll(notElf));
}

// The attack of a signer whose certificate has expired: it signs today but
// sets its clock (and so the signing-time attribute) back into the
// certificate's validity. Only a token of a time-stamp authority that the
// anchors trust dates a signature.
TEST_F(LxcodesignToolTest, OnlyATrustedTimeStampDatesASignature) {
    // The clock of the signing process can only be moved with this program, so the test is skipped
    // without it.
    if (access("/usr/bin/faketime", X_OK) != 0)
        GTEST_SKIP() << "faketime is not installed (scripts/install-deps)";
    const lxfix::FixturePki& pki = lxfix::FixturePki::Shared();
    const lxfix::Chain expired = pki.chain(lxfix::ChainKind::ExpiredLeaf);
    // Writes a file below the product root and returns its path already quoted, ready to be joined
    // into a command.
    auto write = [this](const char* name, const std::string& text) {
        const std::string path = root_.dir().file(name);
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(nullptr, f);
        if (f == nullptr) return path;
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return Quote(path);
    };
    std::string chainPem;
    // Starts at 1 because certificate 0 is the leaf, which goes into its own file for --cert.
    for (size_t i = 1; i < expired.certs.size(); ++i)
        chainPem += lxfix::CertificatePem(expired.certs[i]->cert.get());
    const std::string signer =
        "--key " + write("expired-key.pem", lxfix::PrivateKeyPem(expired.leaf().key.get())) +
        " --cert " + write("expired-cert.pem", lxfix::CertificatePem(expired.leaf().cert.get())) +
        " --chain " + write("expired-chain.pem", chainPem);
    const std::string tsa =
        " --timestamp-key " +
        write("tsa-key.pem", lxfix::PrivateKeyPem(pki.timestampAuthority().key.get())) +
        " --timestamp-cert " +
        write("tsa-cert.pem", lxfix::CertificatePem(pki.timestampAuthority().cert.get()));
    const std::string anchors = " --anchors " + write("anchors.pem", pki.anchorsPem()) + " ";
    // The preloaded clock library comes before an instrumented build's runtime.
    const std::string inValidity =
        "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 faketime @" +
        std::to_string(pki.expiredLeafValidTime()) + " ";
    struct Case {
        const char* name;
        std::string clock;  // prefix of the signing command
        std::string options;
        int verifyStatus;
        bool hasTimestamp;
    };
    // Crosses the two clocks with and without a token. A token made today is trusted but lies
    // after the leaf's expiry, so it does not help; only a token from inside the validity makes
    // the file acceptable.
    const Case cases[] = {
        {"backdated.so", inValidity, signer, 1, false},
        {"today.so", "", signer, 1, false},
        {"stamped-today.so", "", signer + tsa, 1, true},
        {"stamped-in-validity.so", inValidity, signer + tsa, 0, true},
    };
    for (const Case& c : cases) {
        const std::string file = Quote(copy(LXSIG_UNSIGNED, c.name));
        ASSERT_EQ(0, Tool("sign " + c.options + " " + file, c.clock).status) << c.name;
        // Verification runs without the clock prefix, so the certificate is judged at the real
        // time unless a trusted token dates the signature.
        const ToolRun verify = Tool("verify" + anchors + file);
        EXPECT_EQ(c.verifyStatus, verify.status) << c.name << ": " << verify.out;
        if (c.verifyStatus != 0) {
            EXPECT_TRUE(Contains(verify.out, "CSSMERR_TP_NOT_TRUSTED"))
                << c.name << ": " << verify.out;
        }
        const ToolRun info = Tool("info" + anchors + file);
        // The tool prints "Timestamp=none" when there is no token, so the expectation is the
        // negation of finding it.
        EXPECT_EQ(c.hasTimestamp, !Contains(info.out, "Timestamp=none"))
            << c.name << ": " << info.out;
        EXPECT_EQ(c.hasTimestamp,
                  Contains(info.out, "(trusted authority: the chain is judged at this time)"))
            << c.name << ": " << info.out;
        // All four files carry the signing-time attribute, the refused ones included: it is shown
        // to the reader but does not date the signature.
        EXPECT_FALSE(Contains(info.out, "Signing time=none")) << c.name;
    }
    // Anchors that do not hold the authority's root: its token dates nothing.
    const std::string file = Quote(root_.dir().file("stamped-in-validity.so"));
    const std::string otherAnchors = " --anchors " + Quote(LXFB_DEVID_CA) + " ";
    const nlohmann::json untrusted =
        nlohmann::json::parse(Tool("info --json" + otherAnchors + file).out);
    EXPECT_EQ(false, untrusted["architectures"][0]["timestamp_trusted"]);
    EXPECT_EQ(false, untrusted["accepted"]);
    const nlohmann::json trusted = nlohmann::json::parse(Tool("info --json" + anchors + file).out);
    EXPECT_EQ(true, trusted["architectures"][0]["timestamp_trusted"]);
    EXPECT_EQ(true, trusted["accepted"]);
}

// verify --json is the verdict; info --json begins with the same verdict and
// adds the record and the layout.
TEST_F(LxcodesignToolTest, InfoAndVerifyJsonShareTheVerdictShape) {
    const std::string file = Quote(copy(LXSIG_SIGNED_ONE, "one.so"));
    ToolRun run = Tool("info --json " + file);
    ASSERT_EQ(0, run.status);
    // The ordered type keeps keys as they appear in the output. The plain json type sorts them by
    // name, and the order is what this test compares.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(run.out);
    const nlohmann::ordered_json v =
        nlohmann::ordered_json::parse(Tool("verify --json " + file).out);
    const std::vector<std::string> verdictKeys = {
        "file", "accepted", "status", "status_name", "reason", "obtained_from", "anchors"};
    std::vector<std::string> verifyKeys, infoKeys;
    for (auto it = v.begin(); it != v.end(); ++it) verifyKeys.push_back(it.key());
    // Info has further keys after the verdict, so only as many are collected as the verdict has.
    for (auto it = j.begin(); it != j.end() && infoKeys.size() < verdictKeys.size(); ++it)
        infoKeys.push_back(it.key());
    EXPECT_EQ(verdictKeys, verifyKeys);
    EXPECT_EQ(verdictKeys, infoKeys);
    // The values must agree too, not just the names: both commands ran on the same file with the
    // same anchors.
    for (const std::string& key : verdictKeys) EXPECT_EQ(v[key], j[key]) << key;
    EXPECT_EQ(true, j["accepted"]);
    EXPECT_EQ(0, j["status"]);
    EXPECT_EQ("errSecSuccess", j["status_name"]);
    EXPECT_EQ("", j["reason"]);
    // Accepted does not imply a known origin: a file signed under the development CA belongs to
    // none of the recognised classes.
    EXPECT_EQ("Unknown", j["obtained_from"]);
    EXPECT_EQ(true, j["valid"]);
    EXPECT_EQ(false, j["valid_resource"]);
    EXPECT_EQ(0, j["flags"]);
    EXPECT_EQ("liblxsig_signed_one.so", j["identifier"]);
    EXPECT_EQ(LXFB_DEVID_TEAM_ID, j["team_identifier"]);
    // The signer and the CA above it, leaf first, with one key digest for each.
    ASSERT_EQ(2u, j["authority"].size());
    EXPECT_EQ(LXFB_DEVID_SIGNER_CN, j["authority"][0]);
    EXPECT_EQ(2u, j["publickeysha256"].size());
    EXPECT_FALSE(j.contains("entitlements"));
    // The old, misspelt and doubled keys are gone.
    for (const char* key : {"verdict", "result", "system_return", "team_identifer", "executable"})
        EXPECT_FALSE(j.contains(key)) << key;
    for (const nlohmann::ordered_json& slice : j["architectures"])
        EXPECT_FALSE(slice.contains("entitlements_xml"));

    // An unsigned file has no record at all. Its keys must be missing, not false or empty, so that
    // a reader cannot mistake "nothing recorded" for "recorded as invalid".
    ToolRun unsignedRun = Tool("info --json " + Quote(copy(LXSIG_UNSIGNED, "u.so")));
    ASSERT_EQ(1, unsignedRun.status);
    const nlohmann::json u = nlohmann::json::parse(unsignedRun.out);
    EXPECT_EQ(false, u["accepted"]);
    EXPECT_EQ("errSecCSUnsigned", u["status_name"]);
    EXPECT_NE("", u["reason"]);
    for (const char* key :
         {"valid", "valid_resource", "authority", "publickeysha256", "identifier"})
        EXPECT_FALSE(u.contains(key)) << key;
}

// Entitlements appear once, as the XML text the signature carries.
TEST_F(LxcodesignToolTest, InfoJsonCarriesTheEntitlementsOnceAsXml) {
    REQUIRE_SAMPLES();
    const nlohmann::json j =
        nlohmann::json::parse(Tool("info --json " + Quote(rebuiltDeveloperIdSample())).out);
    // Asserted first, because converting a missing or structured value to a string on the next
    // line would throw.
    ASSERT_TRUE(j["entitlements"].is_string());
    const std::string xml = j["entitlements"];
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test.
    EXPECT_EQ(0u, xml.rfind("<?xml", 0));
    EXPECT_TRUE(Contains(xml, "<key>com.apple.security.cs.disable-library-validation</key>"))
        << xml;
    const std::string whole = j.dump();
    size_t seen = 0;
    // Counts the occurrences in the complete JSON text, moving on one character after each hit. A
    // second copy of the entitlements, for instance inside a slice, would raise the count to 2.
    for (size_t at = whole.find("disable-library-validation"); at != std::string::npos;
         at = whole.find("disable-library-validation", at + 1))
        ++seen;
    EXPECT_EQ(1u, seen);
}

}  // namespace
