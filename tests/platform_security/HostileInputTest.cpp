// Bounded, deterministic mutation of signed files: a change to any byte the
// signature covers is judged invalid, and whatever the bytes, the checks
// answer with a status and never read outside the file.
#include "CodeImage.h"
#include "FixturePki.h"
#include "MachO.h"
#include "MachOFixtures.h"
#include "MachOSignature.h"
#include "NoBlockCheck.h"
#include "Trust.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

namespace {

using namespace lxsec;
using lxsectest::Bytes;

constexpr int kRounds = 1000;

struct Range {
    size_t begin;
    size_t end;
};

// Mutates a copy: a few bytes changed (half of them inside `hotStart`..end,
// where the signature lives), sometimes the file cut short.
Bytes mutate(const Bytes& original, size_t hotStart, std::mt19937& random) {
    Bytes bytes = original;
    std::uniform_int_distribution<int> count(1, 4);
    for (int i = count(random); i > 0; --i) {
        const size_t from = (random() & 1) ? hotStart : 0;
        std::uniform_int_distribution<size_t> where(from, bytes.size() - 1);
        const size_t at = where(random);
        switch (random() % 3) {
        case 0:
            bytes[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            break;
        case 1:
            bytes[at] = static_cast<uint8_t>(random());
            break;
        default:
            bytes[at] = (random() & 1) ? 0xff : 0x00;
            break;
        }
    }
    if (random() % 8 == 0) {
        std::uniform_int_distribution<size_t> cut(0, bytes.size());
        bytes.resize(cut(random));
    }
    return bytes;
}

// True when the copy differs from the original inside one of the signed
// ranges, or was cut short before one of them ends.
bool touchesSignedBytes(const Bytes& original, const Bytes& mutated,
                        const std::vector<Range>& signedRanges) {
    for (const Range& range : signedRanges) {
        if (mutated.size() < range.end) return true;
        if (!std::equal(original.begin() + range.begin, original.begin() + range.end,
                        mutated.begin() + range.begin))
            return true;
    }
    return false;
}

// The bytes a signature covers: those of every architecture (what a check
// of all architectures answers for) and those of the one architecture a
// plain check takes.
struct SignedRanges {
    std::vector<Range> all;
    std::vector<Range> checkedSlice;
};

// What a Mach-O signature covers, found in the unspoilt file: each slice's
// code pages (header and load commands included) up to the code limit, the
// special-slot blobs its CodeDirectory hashes and, where a CMS signs them,
// the CodeDirectories. An ad-hoc CodeDirectory is signed by nobody, and the
// SuperBlob index, padding and the CMS's unsigned attributes are covered by
// nothing.
SignedRanges signedRangesOfMachO(const Bytes& file) {
    SignedRanges ranges;
    MachOFile machO;
    EXPECT_EQ(parseMachO(ByteView(file.data(), file.size()), machO), errSecSuccess);
    bool hostSliceSeen = false;
    for (const MachOSlice& slice : machO.slices) {
        MachOSignature signature;
        EXPECT_EQ(readMachOSignature(slice.signature, signature), errSecSuccess);
        auto offsetOf = [&file](ByteView view) {
            return static_cast<size_t>(view.data() - file.data());
        };
        const size_t sliceStart = static_cast<size_t>(slice.offsetInFile);
        std::vector<Range> covered{
            {sliceStart, sliceStart + static_cast<size_t>(signature.primary().codeLimit)}};
        for (const Blob& blob : signature.blobs.blobs) {
            if (blob.magic == blobmagic::kCmsWrapper) continue;
            if (blob.magic == blobmagic::kCodeDirectory && signature.adhoc()) continue;
            covered.push_back({offsetOf(blob.bytes), offsetOf(blob.bytes) + blob.bytes.size()});
        }
        ranges.all.insert(ranges.all.end(), covered.begin(), covered.end());
        const bool isHost =
            architectureName(slice.cpuType, slice.cpuSubtype) == hostArchitectureName();
        if (ranges.checkedSlice.empty() || (isHost && !hostSliceSeen))
            ranges.checkedSlice = covered;
        hostSliceSeen = hostSliceSeen || isHost;
    }
    return ranges;
}

// Every check answers; one that passes must not have been given a changed
// signed byte.
void inspect(const std::string& path, const std::vector<X509*>& anchors, bool allMustFail,
             bool checkedMustFail, int round) {
    std::unique_ptr<CodeImage> image;
    ASSERT_EQ(CodeImage::open(path, image), errSecSuccess);
    const OSStatus allArchitectures = image->validate(
        kSecCSCheckAllArchitectures | kSecCSDoNotValidateResources | kSecCSStrictValidate, anchors);
    const OSStatus oneArchitecture = image->validate(0, anchors);
    if (allMustFail) {
        EXPECT_NE(allArchitectures, errSecSuccess) << "round " << round;
    }
    if (checkedMustFail) {
        EXPECT_NE(oneArchitecture, errSecSuccess) << "round " << round;
    }
    SigningDescription info;
    (void)image->describe(info, anchors);
}

// Returns how many mutations touched signed bytes, so a caller can see the
// assertion was exercised.
int runMutations(const Bytes& original, size_t hotStart, const SignedRanges& signedRanges,
                 uint32_t seed) {
    std::vector<lx::X509Ptr> anchors =
        lxsectest::certificatesFromPem(lxfix::FixturePki::Shared().anchorsPem());
    std::mt19937 random(seed);
    lxsectest::TempDir dir;
    const std::string path = dir.file("mutated");
    int touched = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Bytes mutated = mutate(original, hotStart, random);
        const bool allMustFail = touchesSignedBytes(original, mutated, signedRanges.all);
        touched += allMustFail ? 1 : 0;
        lxsectest::writeFile(path, mutated);
        inspect(path, lxsectest::raw(anchors), allMustFail,
                touchesSignedBytes(original, mutated, signedRanges.checkedSlice), round);
    }
    return touched;
}

TEST(HostileInput, MutatedSignedMachOIsRefusedAndNeverCrashes) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::DeveloperId);
    lxfix::SliceSpec slice;
    slice.chain = &chain;
    slice.codeSize = 4096 + 10;
    slice.version = 0x20500;
    slice.alternateSha1 = true;
    slice.entitlementsXml = lxfix::EntitlementsPlist({"com.apple.security.get-task-allow"});
    slice.timestampTime = std::time(nullptr) - 60;
    const Bytes file = lxfix::BuildThin(slice);
    EXPECT_GT(runMutations(file, slice.codeSize, signedRangesOfMachO(file), 20261222), kRounds / 5);

    lxfix::SliceSpec adhoc;
    adhoc.codeSize = 1024;
    const Bytes fat = lxfix::BuildFat({adhoc, adhoc}, true);
    EXPECT_GT(runMutations(fat, 0, signedRangesOfMachO(fat), 7), kRounds / 5);
}

TEST(HostileInput, MutatedSignedElfIsRefusedAndNeverCrashes) {
    lxfix::Chain chain = lxfix::FixturePki::Shared().chain(lxfix::ChainKind::OtherRoot);
    Bytes elf(200, 0);
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};
    std::copy(std::begin(ident), std::end(ident), elf.begin());
    std::vector<X509*> rest;
    for (size_t i = 1; i < chain.certs.size(); ++i) rest.push_back(chain.certs[i]->cert.get());
    const Bytes file =
        lxsectest::signElf(elf, chain.leaf().key.get(), chain.leaf().cert.get(), rest);
    // The CMS covers every byte before it.
    const std::vector<Range> everyByteBefore{{0, elf.size()}};
    EXPECT_GT(runMutations(file, elf.size(), SignedRanges{everyByteBefore, everyByteBefore}, 99),
              kRounds / 20);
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
