// Where the settings store writes: a link is followed and a folder of
// another user is used, as working installations have them; a file, link
// or folder that someone besides its owner and root may write is refused,
// with one level-3 line naming the path and the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "LxConfig.h"
#include "PathTrust.h"
#include "SettingsFolder.h"
#include "TestLog.h"

using namespace lum::obrix;
using namespace lxtest;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 4321;

class FileTrust : public SettingsFolder {
protected:
    // Lines holding `text` since the last mark().
    size_t count(const std::string& text) const {
        const std::string all = log_.text().substr(mark_);
        size_t found = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
            ++found;
        return found;
    }
    void mark() { mark_ = log_.text().size(); }
    size_t mark_ = 0;
    std::string elsewhere_ = folder_.file("elsewhere");
    TestLog log_;
};

// Installations that worked before the folder rules and must go on working:
// each saves, restores from the backup and keeps the link it has.
TEST_F(FileTrust, WorkingInstallationsAreWrittenTo) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> prepare;
        bool needsRoot;
    } cases[] = {
        {"the settings file a link to a root-owned file",
         [&] {
             write(elsewhere_ + "/real.plist", kGoodSettings);
             ::chmod((elsewhere_ + "/real.plist").c_str(), 0644);
             fs::remove(path_);
             fs::create_symlink(elsewhere_ + "/real.plist", path_);
         },
         false},
        {"the settings folder owned by another user",
         [&] { ASSERT_EQ(::chown(dir_.c_str(), kOtherUser, kOtherUser), 0); }, true},
        {"the backup folder a link to a folder of another user",
         [&] {
             fs::create_directories(elsewhere_ + "/backup");
             ASSERT_EQ(::chown((elsewhere_ + "/backup").c_str(), kOtherUser, kOtherUser), 0);
             fs::create_directory_symlink(elsewhere_ + "/backup", dir_ + "/backup");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        fs::remove_all(dir_);
        fs::remove_all(elsewhere_);
        write(path_, kGoodSettings);
        c.prepare();
        mark();
        const bool wasLink = fs::is_symlink(path_);
        {
            LxConfig<Mutex> store(path_.c_str());
            ASSERT_TRUE(store.isValid());
            FbGeneralCfg cfg;
            cfg.set_fbe_port(8443);
            ASSERT_TRUE(store.set(cfg, "General"));
            EXPECT_TRUE(store.save()) << store.getLastError();
        }
        EXPECT_EQ(fs::is_symlink(path_), wasLink) << "a link stays, its target is written";
        EXPECT_EQ(read(backup_), kGoodSettings) << "the backup holds the file before the save";

        // A damaged file comes back from the backup.
        write(fs::canonical(path_).string(), "damaged");
        {
            LxConfig<Mutex> store(path_.c_str());
            EXPECT_TRUE(store.isValid()) << store.getLastError();
        }
        EXPECT_EQ(read(path_), kGoodSettings);
        EXPECT_EQ(count("ERROR"), 0u);
    }
}

// Places others may write: every save is refused, before anything is
// written, with one line naming the path and what is wrong.
TEST_F(FileTrust, PlacesOthersMayWriteAreRefused) {
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string line;
    } cases[] = {
        {"the settings folder writable by others", [&] { ::chmod(dir_.c_str(), 0777); },
         "LxConfig refuses " + path_ + ": folder " + dir_ + " is writable by group or others"},
        {"the settings folder writable by its group", [&] { ::chmod(dir_.c_str(), 0775); },
         "LxConfig refuses " + path_ + ": folder " + dir_ + " is writable by group or others"},
        {"the settings folder writable by others, sticky", [&] { ::chmod(dir_.c_str(), 01777); },
         "LxConfig refuses " + path_ + ": folder " + dir_ + " is writable by group or others"},
        {"the settings file writable by others", [&] { ::chmod(path_.c_str(), 0666); },
         "LxConfig refuses " + path_ + ": " + path_ + " is writable by group or others"},
        {"a link into a folder others may write",
         [&] {
             write(elsewhere_ + "/real.plist", kGoodSettings);
             ::chmod(elsewhere_.c_str(), 0777);
             fs::remove(path_);
             fs::create_symlink(elsewhere_ + "/real.plist", path_);
         },
         "LxConfig refuses " + path_ + ": folder " + elsewhere_ +
             " is writable by group or others"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::remove_all(elsewhere_);
        write(path_, kGoodSettings);
        ::chmod(path_.c_str(), 0600);
        ::chmod(dir_.c_str(), 0700);
        c.prepare();
        mark();
        const std::string before = read(path_);
        {
            LxConfig<Mutex> store(path_.c_str());
            ASSERT_TRUE(store.isValid()) << "reading is not refused";
            FbGeneralCfg cfg;
            cfg.set_fbe_port(8443);
            ASSERT_TRUE(store.set(cfg, "General"));
            EXPECT_FALSE(store.save());
            EXPECT_EQ(store.getLastError(), -3);
        }
        EXPECT_EQ(read(path_), before);
        EXPECT_EQ(count(c.line), 1u) << log_.text();
        EXPECT_FALSE(fs::exists(backup_) && read(backup_) != before);
    }
    ::chmod(dir_.c_str(), 0700);
    ::chmod(elsewhere_.c_str(), 0700);
}

}  // namespace
