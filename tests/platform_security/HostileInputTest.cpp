// Bounded, deterministic mutation of signed files: whatever the bytes, the
// checks answer with a status and never read outside the file.
#include "CodeImage.h"
#include "FixturePki.h"
#include "MachOFixtures.h"
#include "NoBlockCheck.h"
#include "Trust.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>

namespace {

using namespace lxsec;
using lxsectest::Bytes;

constexpr int kRounds = 1000;

// Mutates a copy: a few bytes changed (half of them inside `hotStart`..end,
// where the signature lives), sometimes the file cut short.
Bytes mutate(const Bytes& original, size_t hotStart, std::mt19937& random) {
    Bytes bytes = original;
    std::uniform_int_distribution<int> count(1, 4);
    for (int i = count(random); i > 0; --i) {
        // The other draws cover the whole file, including the signature. A hotStart of 0 makes
        // both choices the same.
        const size_t from = (random() & 1) ? hotStart : 0;
        std::uniform_int_distribution<size_t> where(from, bytes.size() - 1);
        const size_t at = where(random);
        // A bit flip always changes the byte, a random value may happen to equal the old one, and
        // 0xff or 0x00 push length and count fields towards their extremes.
        switch (random() % 3) {
            case 0: bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8)); break;
            case 1: bytes[at] = static_cast<uint8_t>(random()); break;
            default: bytes[at] = (random() & 1) ? 0xff : 0x00; break;
        }
    }
    // About one round in eight. The cut comes after the changes, which need the full length, and
    // it may leave nothing at all or the whole file.
    if (random() % 8 == 0) {
        std::uniform_int_distribution<size_t> cut(0, bytes.size());
        bytes.resize(cut(random));
    }
    return bytes;
}

void inspect(const std::string& path, const std::vector<X509*>& anchors) {
    std::unique_ptr<CodeImage> image;
    // Opening has to succeed even for an empty or damaged file; the bytes are judged only by the
    // calls below.
    ASSERT_EQ(CodeImage::open(path, image), errSecSuccess);
    // The answers are dropped because a mutation may leave the file valid. One image serves both
    // sets of flags and the description, so a failed check must leave it usable.
    for (SecCSFlags flags : {SecCSFlags(0x15), SecCSFlags(0)}) (void)image->validate(flags, anchors);
    SigningDescription info;
    (void)image->describe(info, anchors);
}

// The fixed seed repeats the same files on a given standard library, so a failure can be
// reproduced. Each round starts again from the original, so damage does not pile up from one round
// to the next.
void runMutations(const Bytes& original, size_t hotStart, uint32_t seed) {
    std::vector<lx::X509Ptr> anchors = lxsectest::certificatesFromPem(lxfix::FixturePki::Shared().anchorsPem());
    std::mt19937 random(seed);
    lxsectest::TempDir dir;
    const std::string path = dir.file("mutated");
    for (int round = 0; round < kRounds; ++round) {
        lxsectest::writeFile(path, mutate(original, hotStart, random));
        inspect(path, lxsectest::raw(anchors));
    }
}

TEST(HostileInput, MutatedSignedMachONeverCrashes) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::DeveloperId);
    lxfix::SliceSpec slice;
    slice.chain = &chain;
    // Ten bytes more than 4096 give a short second page, so the handling of a partial page is
    // covered too.
    slice.codeSize = 4096 + 10;
    slice.version = 0x20500;
    slice.alternateSha1 = true;
    slice.entitlementsXml = lxfix::EntitlementsPlist({"com.apple.security.get-task-allow"});
    slice.timestampTime = std::time(nullptr) - 60;
    const Bytes file = lxfix::BuildThin(slice);
    runMutations(file, slice.codeSize, 20261222);

    lxfix::SliceSpec adhoc;
    adhoc.codeSize = 1024;
    // Each slice carries its own signature, so there is no single region to aim at and the whole
    // file is used.
    runMutations(lxfix::BuildFat({adhoc, adhoc}, true), 0, 7);
}

TEST(HostileInput, MutatedElfTrailerNeverCrashes) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::OtherRoot);
    Bytes elf(200, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    std::vector<X509*> rest;
    for (size_t i = 1; i < chain.certs.size(); ++i) rest.push_back(chain.certs[i]->cert.get());
    const Bytes file = lxsectest::signElf(elf, chain.leaf().key.get(), chain.leaf().cert.get(), rest);
    // The signature is appended to the content, so it begins at the old size of 200.
    runMutations(file, elf.size(), 99);
}

// A FIFO where a code file or the trust anchors should be is refused at
// once instead of blocking the check in open(2).
TEST(HostileInput, FifosAreRefusedWithoutBlocking) {
    lxsectest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading in blocking mode waits until a writer appears.
    lxtest::expectNoBlockOn(fifo, [&] {
        std::unique_ptr<CodeImage> image;
        EXPECT_NE(CodeImage::open(fifo, image), errSecSuccess);
        EXPECT_TRUE(loadAnchorsFile(fifo).empty());
    });
}

}  // namespace
