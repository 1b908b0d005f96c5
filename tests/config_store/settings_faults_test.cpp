// The settings store under faults: a full or failing disk at every step of a
// save, a real full filesystem, SIGKILL in the middle of saves, and FIFOs in
// place of the files it reads (links and folders of others: file_trust_test).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "ConfigFiles.h"
#include "FaultyFileLayer.h"
#include "ForkedChild.h"
#include "LxConfig.h"
#include "NoBlockCheck.h"
#include "SettingsFolder.h"

using namespace lum::obrix;
using namespace lxtest;
namespace fs = std::filesystem;

namespace {

// The fbe_port the "General" entry of a settings file holds; -1 when the
// file does not load as a settings dictionary, -2 when it has no port.
int storedPort(const std::string& path) {
    CFRef<CFMutableDictionaryRef> dict = loadSettingsDictionary(path);
    if (!dict) return -1;
    LxConfig<NullMutex> reader(path.c_str());
    FbGeneralCfg cfg;
    if (!reader.get(cfg, "General") || !cfg.has_fbe_port()) return -2;
    return cfg.fbe_port();
}

std::string settingsWithPort(int port, size_t padding = 0) {
    return plist("<dict><key>General</key><dict><key>fbe_port</key><integer>" +
                 std::to_string(port) + "</integer><key>fbe_cert</key><string>" +
                 std::string(padding, 'c') + "</string></dict></dict>");
}

// A change that makes the file grow, as a set-server with a long host does.
FbGeneralCfg grownSettings(int port) {
    FbGeneralCfg cfg;
    cfg.set_fbe_port(port);
    cfg.set_fbe_server_host(std::string(8000, 'h'));
    return cfg;
}

class SettingsFaults : public SettingsFolder {};

// Each step of each of the two replacements a save makes (backup, then the
// file) fails once with ENOSPC or EIO. A failed backup does not stop the
// save; a failed file write fails it with -3 or -5. Either way both files
// still load, the file holding the old or the new settings, never a torn
// mixture, and the backup never empty.
TEST_F(SettingsFaults, FailureAtAnyStepOfASaveKeepsBothFilesLoadable) {
    const struct {
        FileCall call;
        int error;
        int saveError;  // when the file's own replacement fails
    } faults[] = {
        {FileCall::kOpenDirectory, EACCES, -3}, {FileCall::kOpenAt, ENOSPC, -3},
        {FileCall::kWrite, ENOSPC, -5},         {FileCall::kWrite, EIO, -5},
        {FileCall::kFsyncFile, EIO, -5},        {FileCall::kClose, EIO, -5},
        {FileCall::kRename, EIO, -5},           {FileCall::kFsyncFolder, EIO, -5},
    };
    int port = 100;
    for (const auto& fault : faults) {
        for (const bool inBackup : {true, false}) {
            // The store keeps the new settings file open: no close to fail.
            if (fault.call == FileCall::kClose && !inBackup) continue;
            SCOPED_TRACE(std::string(fileCallName(fault.call)) + " " + strerror(fault.error) +
                         (inBackup ? " in the backup" : " in the file"));
            write(path_, settingsWithPort(port));
            write(backup_, settingsWithPort(port - 1));
            LxConfig<Mutex> store(path_.c_str());
            ASSERT_TRUE(store.isValid());
            ASSERT_TRUE(store.set(grownSettings(port + 1), "General"));

            FaultyFileLayer files;
            files.failAt(fault.call, fault.error, inBackup ? 0 : 1);
            bool saved;
            {
                ScopedFileLayer installed(files);
                saved = store.save();
            }
            EXPECT_EQ(files.failures(), 1);
            const bool fileFailed = !inBackup;
            EXPECT_EQ(saved, !fileFailed);
            EXPECT_EQ(store.getLastError(), fileFailed ? fault.saveError : 0);

            const int mainPort = storedPort(path_);
            const int backupPort = storedPort(backup_);
            // Only a failed folder sync leaves the new content under the name.
            const bool newContent = !fileFailed || fault.call == FileCall::kFsyncFolder;
            EXPECT_EQ(mainPort, newContent ? port + 1 : port);
            // The backup holds the file as it was, or its own previous content.
            EXPECT_TRUE(backupPort == port || (inBackup && backupPort == port - 1)) << backupPort;

            ASSERT_TRUE(store.save()) << "works again once the disk does";
            EXPECT_EQ(storedPort(path_), port + 1);
            port += 10;
        }
    }
}

// Mounts a small tmpfs over a folder for the test's length when the system
// lets the test do so (root, and mounts allowed), so that ENOSPC comes from
// a real full filesystem.
class SmallFilesystem {
public:
    bool mount(const std::string& folder, size_t bytes) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            error_ = errno;
            return false;
        }
        folder_ = folder;
        return true;
    }
    int error() const { return error_; }
    ~SmallFilesystem() {
        if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }

private:
    std::string folder_;
    int error_ = 0;
};

// Writes until the filesystem holding `path` is full.
void fillUp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

// A set that makes the settings file grow, on a full disk: the save fails
// with -5 and both files still hold their loadable content; once there is
// room the same save goes through.
TEST_F(SettingsFaults, FullFilesystemFailsTheSaveAndKeepsBothFiles) {
    SmallFilesystem disk;
    const std::string mountPoint = dir_ + "/small";
    fs::create_directory(mountPoint);
    const bool realDisk = disk.mount(mountPoint, 256 * 1024);
    if (realDisk) {
        std::cout << "[ disk     ] a 256 KiB tmpfs filled to the last byte\n";
        path_ = mountPoint + "/LxFeedBack.conf.plist";
        backup_ = mountPoint + "/backup/LxFeedBack.conf.plist";
    } else {
        std::cout << "[ disk     ] tmpfs refused (" << strerror(disk.error())
                  << "): ENOSPC injected into the file layer instead\n";
    }
    write(path_, settingsWithPort(1));
    LxConfig<Mutex> store(path_.c_str());
    ASSERT_TRUE(store.isValid());
    ASSERT_TRUE(store.save());  // makes the backup
    const std::string before = read(path_);

    const std::string filler = fs::path(path_).parent_path() / "filler";
    FaultyFileLayer injected;
    std::unique_ptr<ScopedFileLayer> installed;
    if (realDisk) {
        fillUp(filler);
    } else {
        injected.failAlways(FileCall::kWrite, ENOSPC);
        installed.reset(new ScopedFileLayer(injected));
    }
    ASSERT_TRUE(store.set(grownSettings(2), "General"));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(store.getLastError(), -5);
    installed.reset();
    EXPECT_TRUE(read(path_) == before) << "the file is not torn";
    EXPECT_EQ(storedPort(backup_), 1) << "the backup is not emptied";
    LxConfig<NullMutex> restart(path_.c_str());
    EXPECT_TRUE(restart.isValid()) << "the next start loads";

    fs::remove(filler);
    EXPECT_TRUE(store.save());
    EXPECT_EQ(storedPort(path_), 2);
    EXPECT_EQ(storedPort(backup_), 1);
}

// The seed of the kill moments: LXFB_KILL_SEED replays a run, otherwise a
// fresh one, printed either way.
unsigned killSeed() {
    const char* given = std::getenv("LXFB_KILL_SEED");
    const unsigned seed = given != nullptr && *given != '\0'
                              ? static_cast<unsigned>(std::strtoul(given, nullptr, 10))
                              : std::random_device{}();
    std::cout << "[ seed     ] LXFB_KILL_SEED=" << seed << " replays this run\n";
    return seed;
}

// Temporary files a killed save left in `folder` (removed); each is a kill
// that landed between the creation of a replacement and its rename.
int removeTemporaryFiles(const std::string& folder) {
    int found = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().find(".tmp.") == std::string::npos) continue;
        fs::remove(entry.path(), error);
        ++found;
    }
    return found;
}

// A child process changes the settings in a loop and is killed with SIGKILL
// at a random moment, over and over. After every kill both files load, the
// file holding the latest or the one before it, the backup the file's
// previous state or the same. Some kills must land inside a save (a
// replacement half made, or the backup a save ahead of the file), or the
// run proved nothing.
TEST_F(SettingsFaults, SigkillDuringSavesLeavesBothFilesOldOrNew) {
    constexpr int kKills = 220;
    write(path_, settingsWithPort(0));
    const unsigned seed = killSeed();
    SCOPED_TRACE("LXFB_KILL_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicros(0, 6000);
    int landedBetween = 0;        // kills that found file and backup one save apart
    int landedInReplacement = 0;  // kills that left a temporary file behind
    for (int kill = 0; kill < kKills; ++kill) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        lxtest::ForkedChild child([&] {
            ::close(ready[0]);
            LxConfig<NullMutex> store(path_.c_str());
            FbGeneralCfg cfg;
            if (!store.isValid() || !store.get(cfg, "General")) return 2;
            ::close(ready[1]);  // the parent may kill from now on
            for (;;) {
                cfg.set_fbe_port(cfg.fbe_port() + 1);
                cfg.set_fbe_cert(std::string(static_cast<size_t>(cfg.fbe_port() % 700), 'c'));
                if (!store.set(cfg, "General") || !store.save()) return 3;
            }
        });
        ::close(ready[1]);
        char byte;
        ASSERT_EQ(::read(ready[0], &byte, 1), 0) << "the child has loaded the settings";
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delayMicros(random)));
        ::kill(child.pid(), SIGKILL);
        const std::optional<int> status = child.Wait();
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFSIGNALED(*status)) << "child ended on its own: " << *status;

        landedInReplacement += removeTemporaryFiles(dir_) + removeTemporaryFiles(dir_ + "/backup");
        const int mainPort = storedPort(path_);
        const int backupPort = storedPort(backup_);
        ASSERT_GE(mainPort, 0) << "settings file after kill " << kill;
        if (backupPort == -1 && mainPort <= 1) continue;  // killed before the first backup
        ASSERT_GE(backupPort, 0) << "backup after kill " << kill;
        ASSERT_TRUE(mainPort == backupPort || mainPort == backupPort + 1)
            << "file " << mainPort << ", backup " << backupPort << " after kill " << kill;
        if (mainPort == backupPort + 1) ++landedBetween;
    }
    std::cout << "[ kills    ] " << kKills << " kills, " << landedBetween
              << " found the file one save ahead of its backup, " << landedInReplacement
              << " a replacement half made, last port " << storedPort(path_) << "\n";
    EXPECT_GT(landedBetween + landedInReplacement, 0) << "no kill landed inside a save";
}

TEST_F(SettingsFaults, FifosInPlaceOfTheFilesNeverBlock) {
    // The settings file: not read, and restored from the backup over it.
    write(backup_, kGoodSettings);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    expectNoBlockOn(path_, [&] {
        LxConfig<Mutex> store(path_.c_str());
        EXPECT_TRUE(store.isValid());
    });
    EXPECT_TRUE(fs::is_regular_file(path_));
    EXPECT_EQ(read(path_), kGoodSettings);

    // The backup, while the file is damaged: the restore fails with -16.
    fs::remove(path_);
    write(path_, "damaged");
    fs::remove(backup_);
    ASSERT_EQ(::mkfifo(backup_.c_str(), 0600), 0);
    expectNoBlockOn(backup_, [&] {
        LxConfig<Mutex> store(path_.c_str());
        EXPECT_FALSE(store.isValid());
        EXPECT_EQ(store.getLastError(), -16);
    });

    // The file replaced by a FIFO after loading: the first save cannot open
    // it (-3) and the backup copy does not read it.
    write(path_, kGoodSettings);
    fs::remove(backup_);
    LxConfig<Mutex> store(path_.c_str());
    fs::remove(path_);
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    expectNoBlockOn(path_, [&] {
        EXPECT_FALSE(store.save());
        EXPECT_EQ(store.getLastError(), -3);
    });
}

}  // namespace
