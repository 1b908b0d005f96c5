// The settings store on real files in a temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>
#include <fstream>
#include <sstream>
#include <string>

#include "LxConfig.h"
#include "PlistBuild.h"
#include "SettingsFolder.h"

using namespace lum::obrix;
namespace fs = std::filesystem;

using namespace lxtest;

namespace {

// Runs the settings store on real files and checks the returned flag, the code from getLastError
// and often the bytes left on disk. A test that needs a file writes path_, and backup_ where it
// matters, before it builds the store, because the constructor loads the file and restores a
// damaged one from the backup. After that, set changes only what the store holds, and save copies
// the current file to the backup and writes the new one. Several results are read back through a
// second store, so that they come from the file and not from the first store's memory.
TEST_F(SettingsFolder, PathWithoutAFolderOrNoPathGivesAnInvalidStore) {
    LxConfig<NullMutex> noSlash("LxFeedBack.conf.plist");
    EXPECT_FALSE(noSlash.isValid());
    // The code stays 0 although the store is unusable, while a null path gives -1. Callers
    // therefore have to ask isValid() and cannot rely on the error code alone.
    EXPECT_EQ(noSlash.getLastError(), 0);

    LxConfig<NullMutex> noPath(nullptr);
    EXPECT_FALSE(noPath.isValid());
    EXPECT_EQ(noPath.getLastError(), -1);
}

// get fills the caller's message in place and does not clear it first, so a caller who wants
// stored values only has to pass a fresh message.
TEST_F(SettingsFolder, GoodFileLoadsAndGetReadsTheEntry) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.isValid());
    FbGeneralCfg cfg;
    cfg.set_product_id(7);  // kept: the entry has no product_id
    ASSERT_TRUE(store.get(cfg, "General"));
    EXPECT_EQ(store.getLastError(), 0);
    EXPECT_EQ(cfg.fbe_server_host(), "fb.example");
    EXPECT_EQ(cfg.fbe_port(), 443);
    EXPECT_EQ(cfg.product_id(), 7);
    EXPECT_FALSE(fs::exists(dir_ + "/backup")) << "loading never writes";
}

// The restore runs inside the constructor and rewrites path_ itself, so the store can be used at
// once. The array case is a well-formed property list that fails only because its top level is no
// dictionary.
TEST_F(SettingsFolder, DamagedFileIsRestoredFromTheBackup) {
    const struct {
        const char* what;
        std::string content;
    } damaged[] = {
        {"empty file", ""},
        {"bad content", "not a property list"},
        {"array at the top", plist("<array><string>General</string></array>")},
        {"truncated", kGoodSettings.substr(0, kGoodSettings.size() / 2)},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.what);
        // Both files are written anew on each pass, since the pass before left path_ restored and
        // the next case would otherwise start from a good file.
        write(path_, c.content);
        write(backup_, kGoodSettings);
        LxConfig<Mutex> store(path_.c_str());
        EXPECT_TRUE(store.isValid());
        EXPECT_EQ(read(path_), kGoodSettings);
        FbGeneralCfg cfg;
        EXPECT_TRUE(store.get(cfg, "General"));
        EXPECT_EQ(cfg.fbe_port(), 443);
    }
}

TEST_F(SettingsFolder, DamagedFileWithoutBackupGivesAnInvalidStore) {
    for (const std::string& content : {std::string("bad content"), plist("<array/>")}) {
        write(path_, content);
        LxConfig<Mutex> store(path_.c_str());
        EXPECT_FALSE(store.isValid());
        EXPECT_EQ(store.getLastError(), -16) << "after one restore attempt";
        EXPECT_EQ(read(path_), content);

        // Each call refuses an invalid store with its own code, so the number tells which call
        // failed. The -6 of get and the -8 of set are also what a null key gives on a valid store.
        FbGeneralCfg cfg;
        EXPECT_FALSE(store.get(cfg, "General"));
        EXPECT_EQ(store.getLastError(), -6);
        EXPECT_FALSE(store.set(cfg, "General"));
        EXPECT_EQ(store.getLastError(), -8);
        EXPECT_FALSE(store.save());
        EXPECT_EQ(store.getLastError(), -2);
        EXPECT_FALSE(store.copytobackup());
        EXPECT_EQ(store.getLastError(), -10);
    }
}

// Here the copy succeeds but brings in content that fails to load again, so only a limit on the
// attempts lets the constructor return. The code describes the last copy, not the load, which is
// why it is 0 on an invalid store.
TEST_F(SettingsFolder, UnusableBackupIsRestoredThreeTimesThenGivenUp) {
    write(path_, "");
    write(backup_, "still not a property list");
    LxConfig<Mutex> store(path_.c_str());
    EXPECT_FALSE(store.isValid());
    EXPECT_EQ(store.getLastError(), 0) << "the last restore itself worked";
    EXPECT_EQ(read(path_), "still not a property list");
}

TEST_F(SettingsFolder, GetRefusesMissingKeysAndEntriesThatAreNoDictionary) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.isValid());
    const struct {
        const char* key;
        int error;
    } cases[] = {{"Name", -7}, {"Missing", -7}, {nullptr, -6}};
    for (const auto& c : cases) {
        FbGeneralCfg cfg;
        // A value set beforehand shows that a failed get neither clears nor partly fills the
        // message.
        cfg.set_fbe_cert("untouched");
        EXPECT_FALSE(store.get(cfg, c.key));
        EXPECT_EQ(store.getLastError(), c.error);
        EXPECT_EQ(cfg.fbe_cert(), "untouched");
    }
    EXPECT_FALSE(store.set(FbGeneralCfg(), nullptr));
    EXPECT_EQ(store.getLastError(), -8);
}

TEST_F(SettingsFolder, SaveBacksUpThePreviousFileAndWritesTheNewDictionaryAsXml) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.isValid());
    FbGeneralCfg cfg;
    cfg.set_fbe_server_host("new.example");
    cfg.set_enable_feedback(false);
    ASSERT_TRUE(store.set(cfg, "General"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(store.getLastError(), 0);

    EXPECT_EQ(read(backup_), kGoodSettings);
    struct stat folder {};
    ASSERT_EQ(::stat((dir_ + "/backup").c_str(), &folder), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so the mode has
    // to be exactly 0700.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    const std::string saved = read(path_);
    EXPECT_EQ(saved.rfind("<?xml", 0), 0u) << saved;
    EXPECT_EQ(saved.find("legacy"), std::string::npos) << "the entry was replaced whole";
    EXPECT_NE(saved.find("just text"), std::string::npos) << "other entries stay";

    LxConfig<NullMutex> reread(path_.c_str());
    ASSERT_TRUE(reread.isValid());
    FbGeneralCfg back;
    ASSERT_TRUE(reread.get(back, "General"));
    // The serialized bytes cover presence as well as values: enable_feedback was set to false and
    // has to come back as present, not merely read as false.
    EXPECT_EQ(back.SerializeAsString(), cfg.SerializeAsString());
}

// The old file is over 4000 bytes and the new one under 1000. Without the cut, the tail of the old
// text would follow the new XML and the file would no longer load.
TEST_F(SettingsFolder, SaveTruncatesToTheWrittenLength) {
    write(path_, plist("<dict><key>General</key><dict><key>fbe_cert</key><string>" +
                       std::string(4000, 'x') + "</string></dict></dict>"));
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.isValid());
    ASSERT_TRUE(store.set(FbGeneralCfg(), "General"));
    ASSERT_TRUE(store.save());
    const std::string saved = read(path_);
    EXPECT_LT(saved.size(), 1000u);
    // Eight in a row are searched for because a single x also occurs in the XML header.
    EXPECT_EQ(saved.find("xxxxxxxx"), std::string::npos) << saved;
    EXPECT_TRUE(LxConfig<NullMutex>(path_.c_str()).isValid());
}

TEST_F(SettingsFolder, FileDeletedAfterTheFirstSaveIsRecreatedOwnerOnly) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.save());
    ASSERT_TRUE(fs::remove(path_));
    ASSERT_TRUE(store.save());
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(LxConfig<NullMutex>(path_.c_str()).isValid());
}

// A store that has not saved yet treats a missing file as an error and does not create it. After
// one successful save the same loss is repaired, as the test above shows.
TEST_F(SettingsFolder, FileDeletedBeforeTheFirstSaveFailsTheSave) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(fs::remove(path_));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(store.getLastError(), -3);
    EXPECT_FALSE(fs::exists(path_));
}

TEST_F(SettingsFolder, ReplacedFileIsReopenedAndOverwritten) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.save());  // opens the file for writing
    const std::string old = dir_ + "/old.plist";
    // The rename keeps the old file alive under another name, so a store still writing through the
    // file it opened earlier would be caught changing old.plist.
    fs::rename(path_, old);
    write(path_, kOtherSettings);
    ASSERT_NE(inodeOf(path_), inodeOf(old));
    const std::string oldContent = read(old);

    FbGeneralCfg cfg;
    cfg.set_fbe_port(9443);
    ASSERT_TRUE(store.set(cfg, "General"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read(old), oldContent) << "the replaced file is left alone";
    // The backup takes the file found at the path when save runs, not the content this store
    // loaded.
    EXPECT_EQ(read(backup_), kOtherSettings);
    EXPECT_NE(read(path_).find("9443"), std::string::npos);
}

TEST_F(SettingsFolder, BackupCopiesBothWays) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.copytobackup());
    EXPECT_EQ(read(backup_), kGoodSettings);
    // Different content in the backup makes the copy back visible; with equal files it could do
    // nothing and still pass.
    write(backup_, kOtherSettings);
    ASSERT_TRUE(store.copyfrombackup());
    EXPECT_EQ(read(path_), kOtherSettings);

    fs::remove(backup_);
    EXPECT_FALSE(store.copyfrombackup());
    EXPECT_EQ(store.getLastError(), -16);
    fs::remove(path_);
    EXPECT_FALSE(store.copytobackup());
    EXPECT_EQ(store.getLastError(), -11);
}

TEST_F(SettingsFolder, ConcurrentGetSetAndSaveKeepTheFileWhole) {
    write(path_, kGoodSettings);
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.isValid());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 20; ++i) {
                FbGeneralCfg cfg;
                // Threads use separate ranges, 0 to 19 for the first and 300 to 319 for the last,
                // so no two saves carry the same port.
                cfg.set_fbe_port(t * 100 + i);
                EXPECT_TRUE(store.set(cfg, "General"));
                EXPECT_TRUE(store.save());
                FbGeneralCfg seen;
                EXPECT_TRUE(store.get(seen, "General"));
                // Another thread may call set between this thread's set and get, so the value is
                // unpredictable and only its presence is checked. Port 0, from the first pass of
                // the first thread, counts as present too.
                EXPECT_TRUE(seen.has_fbe_port());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    LxConfig<NullMutex> reread(path_.c_str());
    ASSERT_TRUE(reread.isValid());
    FbGeneralCfg last;
    EXPECT_TRUE(reread.get(last, "General"));
    EXPECT_TRUE(last.has_fbe_port());
}

}  // namespace
