// NewEncryptStr / NewDecryptStr: round trips, the key file, and refusal of
// every text that is not this machine's enciphered form.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ForkedChild.h"
#include "LxUtil.h"
#include "NoBlockCheck.h"
#include "UtilTestSupport.h"

namespace {

constexpr int kBufferBytes = 40960;
// Nonce and tag add 28 bytes: 30686 + 28 = 30714 bytes give 40952 Base64 characters, and with the
// 5-character prefix and the NUL that is 40958. One more byte needs another group of four, 40962
// in all, which no longer fits in 40960.
constexpr size_t kLongestFittingPlain = 30686;

// A failure comes back as "<failed:...>", which lacks the LXE1: prefix, so a test that goes on
// with it fails visibly.
std::string Encrypt(const std::string& plain) {
    std::vector<char> out(kBufferBytes, 'x');
    if (NewEncryptStr(plain.c_str(), out.data(), kBufferBytes) != 0)
        return "<failed:" + std::string(out.data()) + ">";
    return out.data();
}

// Deciphers as the callers do: in place in a zeroed 40960-byte buffer.
std::string Decrypt(const std::string& text, int* result = nullptr) {
    // The zero fill supplies the terminator after the copied text, and the copy is clipped to the
    // buffer. NewDecryptStr gets no length, so the buffer must have the full agreed size even for
    // short texts.
    std::vector<char> buffer(kBufferBytes, 0);
    std::copy(text.begin(), text.begin() + std::min(text.size(), buffer.size()), buffer.begin());
    int r = NewDecryptStr(buffer.data());
    if (result) *result = r;
    return std::string(buffer.data());
}

class CipherTest : public ::testing::Test {
protected:
    std::string KeyPath() const { return root_.path() + LX_CIPHER_KEY_FILE; }
    // Each test gets its own product root and so starts without a key file. The first Encrypt call
    // makes one.
    TempProductRoot root_;
};

TEST_F(CipherTest, RoundTripsTextsUpToTheBufferLimit) {
    const std::string texts[] = {
        "",
        "proxy-user",
        "p@ss w0rd;\"quoted\"\t\\",
        "Grüße 密码 🔑",
        std::string(kLongestFittingPlain, 'a'),
    };
    for (const std::string& plain : texts) {
        SCOPED_TRACE(plain.substr(0, 40));
        const std::string enciphered = Encrypt(plain);
        ASSERT_EQ(enciphered.compare(0, 5, "LXE1:"), 0) << enciphered.substr(0, 60);
        // Strictly less, which leaves room for the NUL.
        ASSERT_LT(enciphered.size(), static_cast<size_t>(kBufferBytes));
        EXPECT_EQ(enciphered.find_first_not_of(
                      "LXE1:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        int result = -1;
        EXPECT_EQ(Decrypt(enciphered, &result), plain);
        EXPECT_EQ(result, 0);
    }
}

// Each call has to use a fresh nonce. Both texts must still decipher, so what is needed for that
// travels in the text and not in the process.
TEST_F(CipherTest, SameTextEnciphersDifferentlyEachTime) {
    const std::string a = Encrypt("secret");
    const std::string b = Encrypt("secret");
    EXPECT_NE(a, b);
    EXPECT_EQ(Decrypt(a), "secret");
    EXPECT_EQ(Decrypt(b), "secret");
}

TEST_F(CipherTest, RefusesWhatWouldNotFitTheOutput) {
    // The small cases by the same sum: 10 characters need 5 + 52 + 1 = 58 bytes, and even an empty
    // text needs 5 + 40 + 1 = 46.
    struct Case {
        size_t plainLength;
        int outSize;
    } const cases[] = {
        {kLongestFittingPlain + 1, kBufferBytes},
        {kBufferBytes - 1, kBufferBytes},  // the longest text callers pass
        {10, 20},
        {0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.plainLength << " into " << c.outSize);
        const std::string plain(c.plainLength, 'b');
        // The 64 spare bytes make out[c.outSize] readable when outSize is the full buffer size.
        std::vector<char> out(kBufferBytes + 64, 'x');
        EXPECT_EQ(NewEncryptStr(plain.c_str(), out.data(), c.outSize), -1);
        EXPECT_EQ(out[0], '\0');
        EXPECT_EQ(out[c.outSize], 'x');  // nothing written past outSize
    }
    char out[8] = "x";
    EXPECT_EQ(NewEncryptStr(nullptr, out, sizeof out), -1);
    EXPECT_EQ(out[0], '\0');
}

TEST_F(CipherTest, TamperedOrForeignTextBecomesEmpty) {
    const std::string good = Encrypt("the real password");
    std::string flippedBody = good;
    // Index 25 is past the prefix. The replacement is another valid Base64 letter, so decoding
    // still works and the refusal has to come from the authentication.
    flippedBody[5 + 20] = flippedBody[5 + 20] == 'A' ? 'B' : 'A';
    std::string flippedTag = good;
    // 17 characters plus 28 bytes make 45, which is 60 Base64 characters without padding. The
    // third from the end is therefore real data and not '='.
    flippedTag[good.size() - 3] = flippedTag[good.size() - 3] == 'A' ? 'B' : 'A';

    std::string foreign;
    {
        // The block ends this root before the cases run, so `foreign` is well formed but made with
        // a key that is no longer in use.
        TempProductRoot otherMachine;  // another root, another key
        foreign = Encrypt("the real password");
    }

    // Cutting or adding four characters keeps the Base64 groups whole, so those two cases get past
    // a length check and must fail later.
    const std::string cases[] = {
        "",
        "plain text, never enciphered",
        "LXE1:",
        "LXE2" + good.substr(4),
        "lxe1" + good.substr(4),
        good.substr(0, good.size() - 4),  // cut short
        good + "AAAA",                    // lengthened
        good.substr(0, 20) + "!" + good.substr(21),
        good.substr(0, 30) + " " + good.substr(30),
        "LXE1:AAAA",                     // too short to hold nonce and tag
        "LXE1:" + std::string(60, 'A'),  // right shape, nothing authentic
        "LXE1:A===",
        flippedBody,
        flippedTag,
        foreign,
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 60));
        int result = 0;
        EXPECT_EQ(Decrypt(text, &result), "");
        EXPECT_EQ(result, -1);
    }
    // A run of refusals must not disturb the key: the untouched text still deciphers.
    EXPECT_EQ(Decrypt(good), "the real password");
}

// Collects what the library writes to standard error meanwhile.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : path_(path) {
        // Works on the descriptor, so it catches writes that bypass std::cerr too. The original is
        // duplicated first, or there would be nothing to put back.
        saved_ = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string finish() {
        // Standard error is put back before the file is read, so that gtest's own messages reach
        // the terminal again.
        restore();
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    void restore() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        // Marks the work as done. The destructor runs after finish() too, and would otherwise
        // close a descriptor number that may since belong to something else.
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST_F(CipherTest, RefusalWritesAWarningLineUnlessSilenced) {
    const std::string capturePath = root_.path() + "/stderr.txt";
    {
        StderrCapture capture(capturePath);
        Decrypt("never enciphered");
        const std::string written = capture.finish();
        EXPECT_NE(written.find("] WARN LxUtil: NewDecryptStr "), std::string::npos) << written;
    }
    // Level 3 silences the warning. The level outlives the block, so it is set to 4 at the end for
    // the tests that follow.
    LxSetUtilDebugLevel(3);
    {
        StderrCapture capture(capturePath);
        Decrypt("never enciphered");
        EXPECT_EQ(capture.finish(), "");
    }
    LxSetUtilDebugLevel(4);
}

TEST_F(CipherTest, UnterminatedBufferIsRefused) {
    // All 40960 bytes are filled and none is a NUL, so the search for the end must stop at the
    // agreed buffer size.
    std::vector<char> buffer(kBufferBytes, 'A');
    EXPECT_EQ(NewDecryptStr(buffer.data()), -1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(NewDecryptStr(nullptr), -1);
}

TEST_F(CipherTest, KeyFileIsPrivateAndKeptAcrossUses) {
    const std::string first = Encrypt("kept");
    struct stat st;
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so a stray one of those fails
    // the test as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    const std::string folder = KeyPath().substr(0, KeyPath().rfind('/'));
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(Decrypt(first), "kept");
}

TEST_F(CipherTest, DamagedKeyFileIsNotReplaced) {
    Encrypt("make the key");
    WriteFile(KeyPath(), "short");
    TempProductRoot other;  // drop the loaded key by switching roots and back
    Encrypt("elsewhere");
    // Declared after `other`, so it is undone first and each object puts back the value it found.
    ScopedEnv back("LUMORANDIX_ROOT", root_.path());
    std::vector<char> out(kBufferBytes, 'x');
    EXPECT_EQ(NewEncryptStr("text", out.data(), kBufferBytes), -1);
    EXPECT_EQ(out[0], '\0');
    struct stat st;
    ASSERT_EQ(stat(KeyPath().c_str(), &st), 0);
    // Still the 5 bytes of "short". A new key written over a damaged one would make every text
    // enciphered earlier unreadable for good.
    EXPECT_EQ(st.st_size, 5);
}

// A link planted in place of the key file or its folder, or a FIFO in
// place of the file: the key is neither read through nor written through
// them, nothing blocks, and enciphering fails instead.
TEST_F(CipherTest, KeyIsNotTakenFromLinksOrFifos) {
    const std::string folder = KeyPath().substr(0, KeyPath().rfind('/'));
    const std::string known = root_.path() + "/known.key";
    WriteFile(known, std::string(32, 'k'));
    const std::string elsewhere = root_.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);

    struct Plant {
        const char* what;
        std::function<void()> make;
    } plants[] = {
        {"link to a known key", [&] { ASSERT_EQ(symlink(known.c_str(), KeyPath().c_str()), 0); }},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(KeyPath().c_str(), 0600), 0); }},
        {"linked folder",
         [&] {
             ASSERT_EQ(rmdir(folder.c_str()), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
         }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        std::filesystem::create_directories(folder);
        unlink(KeyPath().c_str());
        plant.make();
        std::vector<char> out(kBufferBytes, 'x');
        lxtest::expectNoBlockOn(
            KeyPath(), [&] { EXPECT_EQ(NewEncryptStr("text", out.data(), kBufferBytes), -1); });
        EXPECT_EQ(out[0], '\0');
        if (unlink(folder.c_str()) == 0) {
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        }
    }
    std::ifstream knownKey(known);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(knownKey), {}), std::string(32, 'k'));
    EXPECT_EQ(rmdir(elsewhere.c_str()), 0) << "nothing was made through the linked folder";
}

TEST_F(CipherTest, ProcessesMakingTheKeyTogetherAgreeOnIt) {
    constexpr int kProcesses = 6;
    int pipes[kProcesses][2];
    std::vector<lxtest::ForkedChild> children;
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_EQ(pipe(pipes[p]), 0);
        // The processes start with no key file present and may all try to make it. If two ended up
        // with different keys, the parent could not decipher one of the texts below.
        children.emplace_back([&, p] {
            close(pipes[p][0]);
            const std::string text = Encrypt("shared secret");
            ssize_t ignored = write(pipes[p][1], text.data(), text.size());
            (void)ignored;
            return 0;
        });
        // The parent must drop its copy of the write end, or the read loop below would never see
        // the end of the data. Children forked later do not inherit it either.
        close(pipes[p][1]);
    }
    for (int p = 0; p < kProcesses; ++p) {
        std::string text;
        char chunk[512];
        // Reads up to the end of the data before waiting for the child, so a child cannot hang on
        // a full pipe while the parent waits for it.
        for (ssize_t n; (n = read(pipes[p][0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
        close(pipes[p][0]);
        ASSERT_TRUE(children[p].Wait());
        EXPECT_EQ(Decrypt(text), "shared secret") << text;
    }
}

TEST_F(CipherTest, ThreadsEncipherAtOnceFromTheFirstUse) {
    std::vector<std::thread> threads;
    // int and not bool, because vector<bool> packs its elements into shared words and threads
    // writing neighbouring ones would race.
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &ok] {
            const std::string plain = "thread " + std::to_string(t);
            bool all = true;
            // After the first mismatch `all` stays false and the remaining rounds are skipped.
            for (int i = 0; i < 50; ++i) all = all && Decrypt(Encrypt(plain)) == plain;
            ok[t] = all;
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
}

}  // namespace
