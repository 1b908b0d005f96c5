// Reading, making and saving the machine's GUID.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "EngineServiceFixture.h"
#include "EngineSettings.h"
#include "FaultyFileLayer.h"
#include "FeedbackWrapper.h"
#include "NoBlockCheck.h"

using namespace lum::obrix;
using namespace lxfbtest;
using namespace lxtest;

namespace {

// Each test puts some state in place of the GUID file, runs the GUID step and compares three views
// of the outcome: the GUID in memory, the bytes on disk and the engine's journal. readOrMake()
// mirrors the start-up order, so genGuid() runs only when checkGuid() returns false. The engine's
// answer comes from a script on the shared root, and loadEngine() has to come first where an
// answer is expected. The failed-write test calls genGuid() directly, because a readable file
// would keep it from running.
class GuidTest : public EngineServiceTest {
protected:
    std::string guidFile() const { return root.engineDir() + "/guid"; }
    int guidFileMode() const {
        struct stat info {};
        stat(guidFile().c_str(), &info);
        // The mask drops the file-type bits, so a regular 0600 file compares equal to 0600. If
        // stat() fails, the zeroed struct gives mode 0.
        return static_cast<int>(info.st_mode & 07777);
    }
    // Start-up's GUID step: read, else make.
    void readOrMake() {
        // Without this, a GUID left from an earlier round could satisfy a later check.
        clearGuid();
        if (!checkGuid()) genGuidResult = genGuid();
    }
    // Keeps its previous value when the file was accepted, since genGuid() is not called then.
    int genGuidResult = 0;
};

TEST_F(GuidTest, FileSizeDecidesWhetherTheGuidIsKept) {
    const std::string made = "made-by-the-engine-0000000000000001";
    struct Case {
        std::string content;
        bool kept;
        std::string logLine;
    };
    const Case cases[] = {
        {std::string(37, 'a'), true,
         "checkGuid guid " + std::string(37, 'a') + ", lenth:37, len:37"},
        {std::string(38, 'b'), false, "checkGuid file size too large, len 38"},
        {"", true, "checkGuid guid , lenth:0, len:0"},
    };
    loadEngine();
    root.setScript(EngineScript().guid(made));
    for (const auto& c : cases) {
        writeFile(guidFile(), c.content, 0644);
        size_t genCalls = callsTo(root.journal(), "LX_FB_genGuid").size();
        readOrMake();
        EXPECT_EQ(genGuidResult, 0);
        const std::string expected = c.kept ? c.content : made;
        EXPECT_EQ(std::string(g_guid, g_guidLen), expected) << c.content.size();
        EXPECT_EQ(readFile(guidFile()), expected);
        EXPECT_EQ(callsTo(root.journal(), "LX_FB_genGuid").size(), genCalls + (c.kept ? 0 : 1));
        EXPECT_EQ(logCount(c.logLine), 1u) << c.logLine;
    }
    EXPECT_EQ(callsTo(root.journal(), "LX_FB_genGuid")[0].number("capacity"), 37);
}

TEST_F(GuidTest, MissingFileIsMadeWithModeSixHundred) {
    loadEngine();
    root.setScript(EngineScript().guid("1234"));
    readOrMake();
    EXPECT_EQ(genGuidResult, 0);
    EXPECT_EQ(logCount("checkGuid file not exsit"), 1u);
    EXPECT_EQ(readFile(guidFile()), "1234") << "no terminator, line end or header";
    EXPECT_EQ(guidFileMode(), 0600);
    EXPECT_EQ(logCount("saveGuid write guid 1234 to file"), 1u);

    // 38 bytes is one too many, so the GUID is made again over a 0644 file whose mode must not
    // carry over.
    writeFile(guidFile(), std::string(38, 'c'), 0644);
    readOrMake();
    EXPECT_EQ(guidFileMode(), 0600) << "a replaced file is 0600 too";
}

TEST_F(GuidTest, EngineFailureIsReturnedAndNothingIsWritten) {
    loadEngine();
    root.setScript(EngineScript().refuse("LX_FB_genGuid", "", -4));
    readOrMake();
    EXPECT_EQ(genGuidResult, -4);
    EXPECT_EQ(logCount("genGuid gen guid failed -4"), 1u);
    EXPECT_FALSE(fileExists(guidFile()));
}

TEST_F(GuidTest, WithoutEngineGenGuidFails) { EXPECT_EQ(genGuid(), -1); }

// A disk that fails the GUID's write: the failure is reported (start-up then
// fails) and the machine's GUID file is never left truncated.
TEST_F(GuidTest, FailedWriteNeverLeavesATruncatedGuid) {
    loadEngine();
    const std::string machine = "machine-guid-000000000000000000000001";
    writeFile(guidFile(), machine, 0600);
    root.setScript(EngineScript().guid("replacement-guid-0000000000000000002"));
    // These steps come no later than the rename, so the old file still stands under its name when
    // one fails.
    for (FileCall step : {FileCall::kWrite, FileCall::kFsyncFile, FileCall::kRename}) {
        SCOPED_TRACE(fileCallName(step));
        FaultyFileLayer disk;
        disk.failAt(step, step == FileCall::kWrite ? ENOSPC : EIO);
        // Declared after disk, so it is destroyed before the layer it was given.
        ScopedFileLayer installed(disk);
        EXPECT_EQ(genGuid(), -1);
        EXPECT_EQ(readFile(guidFile()), machine);
    }
    EXPECT_GE(logCount("saveGuid write guid file failed at write: No space left on device"), 1u);
}

// A FIFO in place of the GUID file: the start does not block on it and a
// new GUID replaces it. A link is followed, as an installation may keep
// the GUID elsewhere: the file it leads to receives the new GUID.
TEST_F(GuidTest, FifoOrLinkInPlaceOfTheFileIsReplaced) {
    loadEngine();
    root.setScript(EngineScript().guid("fresh"));
    ASSERT_EQ(mkfifo(guidFile().c_str(), 0600), 0);
    expectNoBlockOn(guidFile(), [&] { readOrMake(); });
    EXPECT_EQ(logCount("checkGuid open file failed"), 1u);
    EXPECT_EQ(genGuidResult, 0);
    EXPECT_EQ(readFile(guidFile()), "fresh");

    const std::string victim = root.root() + "/victim";
    writeFile(victim, std::string(40, 'v'), 0644);
    ASSERT_EQ(unlink(guidFile().c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), guidFile().c_str()), 0);
    readOrMake();  // the link's target is too long for a GUID
    EXPECT_EQ(genGuidResult, 0);
    struct stat info {};
    ASSERT_EQ(lstat(guidFile().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays";
    EXPECT_EQ(readFile(victim), "fresh");

    // Unless the link leads into a folder others may write.
    const std::string open = root.root() + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    ASSERT_EQ(unlink(guidFile().c_str()), 0);
    ASSERT_EQ(symlink((open + "/guid").c_str(), guidFile().c_str()), 0);
    EXPECT_EQ(genGuid(), -1);
    EXPECT_EQ(logCount("saveGuid refuses " + guidFile() + ": folder " + open +
                       " is writable by group or others"),
              1u);
}

}  // namespace
