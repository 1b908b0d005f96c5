// The embedded ELF signature: signing, checking, refusing changed files, and
// loading only the file that was checked.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ElfSigner.h"
#include "LxSignTestHooks.h"
#include "LxSignatrue.h"
#include "NoBlockCheck.h"
#include "SignatureTestSupport.h"

namespace {

using lum::obrix::LxDlopen;
using lum::obrix::LxElfStripResult;
using lum::obrix::LxSignatrue;
using lum::obrix::SignInfo;

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::string text = sigtest::ReadAll(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The stream is a temporary that is closed at the end of the statement, so the bytes have been
// handed to the system before a caller loads or checks the file.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Tells which test library a handle really refers to: 1 and 2 are the two signed ones and 3 is the
// unsigned one. -1 means that the symbol was not found.
int Which(void* handle) {
    auto which = reinterpret_cast<int (*)()>(dlsym(handle, "lxsig_which"));
    return which ? which() : -1;
}

// Gives each test its own product root with trust anchors and a directory for copies. Handles
// passed to keep() are closed after the test body, while the root still exists; a handle that a
// test closes itself must not be passed to keep() too, or it would be closed twice.
class ElfSignatureTest : public ::testing::Test {
protected:
    // A private copy, so that every load is of a file of its own.
    std::string copy(const char* from, const char* name) {
        std::string to = root_.dir().file(name);
        sigtest::CopyFile(from, to);
        return to;
    }
    bool inspect(const std::string& path, SignInfo* info = nullptr) {
        LxSignatrue inspector;
        // Starts as false, so a check that gives up without setting a verdict counts as a refusal.
        bool verdict = false;
        inspector.isFileSigned(path.c_str(), false, verdict, info);
        return verdict;
    }
    void TearDown() override {
        for (void* handle : handles_) dlclose(handle);
    }
    void* keep(void* handle) {
        // A null handle is passed through but not stored, so a failed load can be wrapped in
        // keep() and still be tested for null.
        if (handle) handles_.push_back(handle);
        return handle;
    }
    sigtest::ProductRoot root_;
    std::vector<void*> handles_;
};

TEST_F(ElfSignatureTest, BuildSignedLibraryVerifies) {
    SignInfo info;
    EXPECT_TRUE(inspect(copy(LXSIG_SIGNED_ONE, "one.so"), &info));
    EXPECT_TRUE(info.valid());
    EXPECT_EQ(0u, info.flags());
    EXPECT_EQ("liblxsig_signed_one.so", info.identifier());  // its DT_SONAME, not the copy's name
    EXPECT_EQ(LXFB_DEVID_TEAM_ID, info.team_identifer());
    // The chain is listed from the signer up to the CA that issued its certificate.
    ASSERT_EQ(2, info.authority_size());
    EXPECT_EQ(LXFB_DEVID_SIGNER_CN, info.authority(0));
    EXPECT_EQ(LXFB_DEVID_CA_CN, info.authority(1));
}

TEST_F(ElfSignatureTest, UnsignedAndChangedFilesAreRefused) {
    EXPECT_FALSE(inspect(copy(LXSIG_UNSIGNED, "unsigned.so")));
    const std::string flipped = copy(LXSIG_SIGNED_ONE, "flipped.so");
    std::vector<uint8_t> bytes = ReadBytes(flipped);
    // Flips one bit a third of the way into the file, leaving its size and trailer alone, so the
    // refusal must come from the check of the contents.
    bytes[bytes.size() / 3] ^= 0x01;
    WriteBytes(flipped, bytes);
    EXPECT_FALSE(inspect(flipped));
}

TEST_F(ElfSignatureTest, UntrustedSignerIsRefused) {
    // Replaces the accepted anchors. The file itself is intact, so only the missing trust in its
    // signer can cause the refusal.
    root_.writeAnchors(lxfix::FixturePki::Shared().anchorsPem());  // without the development CA
    EXPECT_FALSE(inspect(copy(LXSIG_SIGNED_ONE, "one.so")));
}

TEST_F(ElfSignatureTest, SigningAgainReplacesTheSignature) {
    const std::string path = copy(LXSIG_SIGNED_ONE, "resigned.so");
    const size_t signedSize = ReadBytes(path).size();
    const lum::obrix::LxElfSigningIdentity identity = sigtest::DevelopmentSigningIdentity();
    std::string error;
    ASSERT_TRUE(lum::obrix::LxSignElfFile(path, identity, error)) << error;
    // An unchanged size shows that the old signature was replaced; a second one added after the
    // first would have made the file longer.
    EXPECT_EQ(signedSize, ReadBytes(path).size());
    EXPECT_TRUE(inspect(path));
    std::vector<uint8_t> bytes = ReadBytes(path);
    // Stripping once brings back the size of the unsigned build, and stripping again finds no
    // signature, so nothing was left over from the first signing.
    ASSERT_EQ(LxElfStripResult::Stripped, lum::obrix::LxStripElfSignature(bytes));
    EXPECT_EQ(ReadBytes(LXSIG_UNSIGNED).size(), bytes.size());
    EXPECT_EQ(LxElfStripResult::Unsigned, lum::obrix::LxStripElfSignature(bytes));
}

TEST_F(ElfSignatureTest, MalformedTrailersAreLeftAlone) {
    const std::vector<uint8_t> good = ReadBytes(LXSIG_SIGNED_ONE);
    // The last 40 bytes of a signed file are the descriptor, and the offsets in the table below
    // count from its start.
    const size_t descriptor = good.size() - 40;
    struct Spoil {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Spoil spoils[] = {
        {"other id type", descriptor + 2, 1},
        {"nonzero algorithm", descriptor + 0, 1},
        {"nonzero reserved byte", descriptor + 6, 1},
        {"length past the file", descriptor + 8, 0x7f},
        {"zero length", descriptor + 10, 0},
    };
    for (const Spoil& spoil : spoils) {
        std::vector<uint8_t> bytes = good;
        bytes[spoil.at] = spoil.value;
        // A zero length takes two bytes: the table entry clears the one at offset 10 and this
        // clears the one at offset 11.
        if (spoil.value == 0) bytes[descriptor + 11] = 0;
        // Kept for comparison, because a malformed result must leave the buffer exactly as it was,
        // with no part of it cut off.
        const std::vector<uint8_t> before = bytes;
        EXPECT_EQ(LxElfStripResult::Malformed, lum::obrix::LxStripElfSignature(bytes))
            << spoil.what;
        EXPECT_EQ(before, bytes) << spoil.what;
        const std::string path = root_.dir().file("spoilt.so");
        WriteBytes(path, bytes);
        EXPECT_FALSE(inspect(path)) << spoil.what;
    }
}

TEST_F(ElfSignatureTest, CheckedLoading) {
    // Goes through the refusals first: a null path and an unsigned file are turned down when a
    // signature is demanded, and each leaves its own log line. The same unsigned file loads when
    // the third argument is false. An empty allow list puts no limit on which trusted signer is
    // accepted.
    sigtest::LogCapture log;
    const google::protobuf::RepeatedPtrField<std::string> none;
    const std::string unsignedCopy = copy(LXSIG_UNSIGNED, "unsigned.so");
    EXPECT_EQ(nullptr, LxDlopen(nullptr, RTLD_NOW, true, none));
    EXPECT_TRUE(log.contains("LxDlopen para is null"));
    EXPECT_EQ(nullptr, LxDlopen(unsignedCopy.c_str(), RTLD_NOW, true, none));
    EXPECT_TRUE(log.contains("LxDlopen " + unsignedCopy + " not signed")) << log.text();
    EXPECT_EQ(3, Which(keep(LxDlopen(unsignedCopy.c_str(), RTLD_NOW, false, none))));
    EXPECT_EQ(
        1, Which(keep(LxDlopen(copy(LXSIG_SIGNED_ONE, "one.so").c_str(), RTLD_NOW, true, none))));
}

TEST_F(ElfSignatureTest, AllowListMustNameTheSigner) {
    const std::string path = copy(LXSIG_SIGNED_ONE, "one.so");
    EXPECT_EQ(nullptr,
              LxDlopen(path.c_str(), RTLD_NOW, true, sigtest::EncipheredList({"Someone Else"})));
    // One matching entry is enough, whatever else is in the list. The entries are enciphered, so
    // the names cannot be passed as plain text.
    EXPECT_EQ(
        1,
        Which(keep(LxDlopen(path.c_str(), RTLD_NOW, true,
                            sigtest::EncipheredList({"Someone Else", "Lumorandix Development"})))));
}

// An allow list whose only entry cannot be used refuses an engine that the
// correctly enciphered name of its signer accepts.
TEST_F(ElfSignatureTest, AllowListEntriesThatDoNotDecipherRefuseTheEngine) {
    const std::string signer = "Lumorandix Development";
    const struct {
        const char* name;
        std::string entry;
        bool loads;
    } cases[] = {
        {"plain text", signer, false},
        {"another machine's key", sigtest::EncipherWithAnotherKey(signer), false},
        {"empty entry", "", false},
        {"enciphered empty text: matches any trusted signer", sigtest::Encipher(""), true},
        {"too large to decipher", std::string(40960, 'A'), false},
        {"the signer, enciphered here", sigtest::Encipher(signer), true},
    };
    for (const auto& c : cases) {
        // Each case gets a copy named after it, so an engine loaded for one case cannot answer for
        // another.
        const std::string path = copy(LXSIG_SIGNED_ONE, (std::string(c.name) + ".so").c_str());
        google::protobuf::RepeatedPtrField<std::string> list;
        list.Add(std::string(c.entry));
        void* handle = keep(LxDlopen(path.c_str(), RTLD_NOW, true, list));
        EXPECT_EQ(c.loads, handle != nullptr) << c.name;
    }
}

// A FIFO in place of the library is refused at once, never waited on.
TEST_F(ElfSignatureTest, CheckedLoadingOfAFifoNeverBlocks) {
    // Opening a FIFO for reading normally waits until a writer appears, so a plain open would hang
    // the caller here.
    const std::string fifo = root_.dir().file("fifo.so");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    lxtest::expectNoBlockOn(
        fifo, [&] { EXPECT_EQ(nullptr, LxDlopen(fifo.c_str(), RTLD_NOW, true, {})); });
}

TEST_F(ElfSignatureTest, CheckedLoadingLogsTheCallersPath) {
    sigtest::LogCapture log;
    const std::string path = copy(LXSIG_SIGNED_ONE, "named.so");
    const std::string unsignedPath = copy(LXSIG_UNSIGNED, "named-unsigned.so");
    ASSERT_NE(keep(LxDlopen(path.c_str(), RTLD_NOW, true, {})), nullptr);
    EXPECT_EQ(nullptr, LxDlopen(unsignedPath.c_str(), RTLD_NOW, true, {}));
    EXPECT_TRUE(log.contains("isFileSigned SecStaticCodeCreateWithPath for " + path + ": 0"))
        << log.text();
    EXPECT_TRUE(log.contains("isFileSigned SecStaticCodeCheckValidity for " + path)) << log.text();
    EXPECT_TRUE(log.contains("isFileSigned SecStaticCodeCreateWithPath for " + unsignedPath))
        << log.text();
    EXPECT_TRUE(log.contains("LxDlopen " + unsignedPath + " not signed"));
    // The file is reached through a descriptor path internally. Such a path in the log would not
    // tell an operator which engine was meant.
    EXPECT_FALSE(log.contains("/proc/self/fd")) << log.text();
}

// Loading a checked file again is counted like dlopen counts a path; a
// changed file is a new library.
TEST_F(ElfSignatureTest, CheckedLoadsOfAnUnchangedFileShareOneCopy) {
    const std::string path = copy(LXSIG_SIGNED_ONE, "shared.so");
    EXPECT_EQ(nullptr, LxDlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD, true, {}))
        << "not loaded yet";
    // The handles first, second and probe are closed by hand, because the test is about the
    // reference count. Three successful loads take it to 3, the two closes below bring it to 1,
    // and the last close unloads the library.
    void* first = LxDlopen(path.c_str(), RTLD_NOW, true, {});
    ASSERT_NE(first, nullptr);
    void* second = LxDlopen(path.c_str(), RTLD_NOW, true, {});
    EXPECT_EQ(second, first);
    // RTLD_NOLOAD returns a handle only for a library that is already loaded, but still adds a
    // reference, so the probe has to be closed as well.
    void* probe = LxDlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD, true, {});
    EXPECT_EQ(probe, first);
    dlclose(probe);
    dlclose(second);
    EXPECT_EQ(1, Which(first)) << "one reference left, still loaded";
    dlclose(first);
    EXPECT_EQ(nullptr, LxDlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD, true, {})) << "unloaded";

    void* kept = keep(LxDlopen(path.c_str(), RTLD_NOW, true, {}));
    // The path stays the same while the contents change, so a cache that went by name alone would
    // hand back the old library. The copy loaded earlier must go on answering 1 after its file has
    // been overwritten.
    sigtest::CopyFile(LXSIG_SIGNED_TWO, path);  // rewritten in place
    void* changed = keep(LxDlopen(path.c_str(), RTLD_NOW, true, {}));
    EXPECT_NE(changed, kept);
    EXPECT_EQ(1, Which(kept));
    EXPECT_EQ(2, Which(changed));
}

// Loads through descriptor paths must not be mistaken for one another after
// the descriptor number is reused.
TEST_F(ElfSignatureTest, SuccessiveLoadsGetTheirOwnLibrary) {
    const google::protobuf::RepeatedPtrField<std::string> none;
    // The first library stays loaded while the second is opened. If the loader matched them by
    // descriptor path, the second call would return the first library and answer 1.
    EXPECT_EQ(
        1, Which(keep(LxDlopen(copy(LXSIG_SIGNED_ONE, "one.so").c_str(), RTLD_NOW, true, none))));
    EXPECT_EQ(
        2, Which(keep(LxDlopen(copy(LXSIG_SIGNED_TWO, "two.so").c_str(), RTLD_NOW, true, none))));
}

TEST_F(ElfSignatureTest, ConcurrentLoadsEachGetTheirFile) {
    constexpr int kThreads = 4;
    std::vector<std::string> paths;
    // Even numbers get the first library and odd ones the second, so a handle that went to the
    // wrong thread shows up as a wrong answer.
    for (int t = 0; t < kThreads; ++t)
        paths.push_back(copy(t % 2 ? LXSIG_SIGNED_TWO : LXSIG_SIGNED_ONE,
                             ("c" + std::to_string(t) + ".so").c_str()));
    // Sized before the threads start, so each thread writes only its own slot and the vector does
    // not move.
    std::vector<void*> loaded(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t] { loaded[t] = LxDlopen(paths[t].c_str(), RTLD_NOW, true, {}); });
    for (std::thread& thread : threads) thread.join();
    // Runs after the joins because keep() appends to a list that has no lock.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(t % 2 ? 2 : 1, Which(keep(loaded[t]))) << t;
}

// The hook is given only the name of the file being loaded, so the path of the replacement has to
// reach it through this variable.
std::string
    g_swapSource;  // written by the test before LxDlopen, read by the hook on the same thread

// Renaming puts a different file under the same name. A descriptor opened earlier still refers to
// the checked file, whereas opening the path again would find the new one.
void SwapFileAfterCheck(const char* fileName) {
    ASSERT_EQ(0, std::rename(g_swapSource.c_str(), fileName));
}

TEST_F(ElfSignatureTest, FileSwappedBetweenCheckAndLoadIsNotLoaded) {
    const std::string path = copy(LXSIG_SIGNED_ONE, "engine.so");
    g_swapSource = copy(LXSIG_UNSIGNED, "intruder.so");
    lum::obrix::LxDlopenSetAfterCheckHookForTesting(SwapFileAfterCheck);
    void* handle = keep(LxDlopen(path.c_str(), RTLD_NOW, true, {}));
    // Cleared straight after the one load under test, so that later loads in this process do not
    // run the swap.
    lum::obrix::LxDlopenSetAfterCheckHookForTesting(nullptr);
    EXPECT_FALSE(std::filesystem::exists(g_swapSource));  // the swap happened
    EXPECT_EQ(1, Which(handle));                          // and the checked file was loaded
    // An ordinary dlopen of the same path gives the unsigned library, which proves that the
    // replacement was in place.
    EXPECT_EQ(3, Which(keep(dlopen(path.c_str(), RTLD_NOW))));
}

// Truncates and refills the existing file, so its inode stays the same. A descriptor that is
// already open then reads the new contents, unlike after a rename.
void RewriteFileAfterCheck(const char* fileName) {
    std::ifstream source(g_swapSource, std::ios::binary);
    std::ofstream target(fileName,
                         std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    target << source.rdbuf();
    // Catches a failed write, which would otherwise let the test pass without the file having been
    // changed.
    ASSERT_TRUE(target.good());
}

// The same file (same inode) rewritten in place after the check.
TEST_F(ElfSignatureTest, FileRewrittenInPlaceBetweenCheckAndLoadIsNotLoaded) {
    const std::string path = copy(LXSIG_SIGNED_ONE, "engine.so");
    g_swapSource = copy(LXSIG_UNSIGNED, "intruder.so");
    lum::obrix::LxDlopenSetAfterCheckHookForTesting(RewriteFileAfterCheck);
    // Holding the checked file open is not enough here, since the descriptor leads to the
    // rewritten bytes. The answer 1 is possible only if the checked bytes were kept apart from the
    // file.
    void* handle = keep(LxDlopen(path.c_str(), RTLD_NOW, true, {}));
    lum::obrix::LxDlopenSetAfterCheckHookForTesting(nullptr);
    EXPECT_EQ(1, Which(handle));  // the checked bytes were loaded
    // Reads the path afresh and gets the unsigned library, so the rewrite did reach the file.
    EXPECT_EQ(3, Which(keep(dlopen(path.c_str(), RTLD_NOW))));
}

}  // namespace
