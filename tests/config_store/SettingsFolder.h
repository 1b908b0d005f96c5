// A temporary folder holding a settings file and its backup folder, with
// the settings contents the store tests share.
#ifndef LX_TESTS_CONFIG_STORE_SETTINGS_FOLDER_H
#define LX_TESTS_CONFIG_STORE_SETTINGS_FOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TempDir.h"

namespace lxtest {

inline std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

const std::string kGoodSettings = plist(
    "<dict><key>General</key><dict>"
    "<key>fbe_server_host</key><string>fb.example</string>"
    "<key>fbe_port</key><integer>443</integer>"
    "<key>legacy</key><string>not a field</string>"
    "</dict><key>Debug</key><dict><key>level</key><integer>6</integer></dict>"
    "<key>Name</key><string>just text</string></dict>");
const std::string kOtherSettings =
    plist("<dict><key>General</key><dict><key>fbe_port</key><integer>8443</integer></dict></dict>");

class SettingsFolder : public testing::Test {
protected:
    static void write(const std::string& path, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }
    static ino_t inodeOf(const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_ino;
    }

    // Must stay the first member: the paths below are built from it in order of declaration.
    TempDir folder_{"lxfb-store"};
    std::string dir_ = folder_.path();
    std::string path_ = dir_ + "/LxFeedBack.conf.plist";
    std::string backup_ = dir_ + "/backup/LxFeedBack.conf.plist";
};

}  // namespace lxtest

#endif  // LX_TESTS_CONFIG_STORE_SETTINGS_FOLDER_H
