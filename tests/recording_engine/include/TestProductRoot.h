// A temporary product root for tests that load the plug-in: settings files,
// an installed recording engine, trust anchors, and the engine's journal and
// script beside them. The constructor points LUMORANDIX_ROOT,
// LXFB_REC_JOURNAL and LXFB_REC_SCRIPT at it; the destructor removes it.
#ifndef LXFB_TEST_PRODUCT_ROOT_H
#define LXFB_TEST_PRODUCT_ROOT_H

#include <string>
#include <utility>
#include <vector>

#include "RecordingJournal.h"
#include "TempDir.h"

namespace lxfbtest {

// A property-list dictionary written as XML.
class PlistDict {
public:
    PlistDict& set(const std::string& key, const std::string& value);
    PlistDict& set(const std::string& key, const char* value) {
        return set(key, std::string(value));
    }
    PlistDict& set(const std::string& key, long long value);
    PlistDict& set(const std::string& key, int value) {
        return set(key, static_cast<long long>(value));
    }
    PlistDict& set(const std::string& key, bool value);
    PlistDict& set(const std::string& key, const std::vector<std::string>& values);
    PlistDict& set(const std::string& key, const PlistDict& value);
    std::string xmlBody() const;
    std::string document() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // key, XML of the value
};

// Paths of the recording engine builds.
std::string recordingEnginePath();
std::string recordingEngineWithoutVersionPath();
// The development trust anchors, or "" when the build has no signing identity.
std::string developmentAnchorsPath();

class TestProductRoot {
public:
    TestProductRoot();
    ~TestProductRoot();
    TestProductRoot(const TestProductRoot&) = delete;
    TestProductRoot& operator=(const TestProductRoot&) = delete;

    const std::string& root() const { return root_; }
    // An absolute product path under this root.
    std::string path(const std::string& absolute) const { return root_ + absolute; }
    std::string engineDir() const;
    std::string confDir() const;

    // "LxFeedBack.conf.plist" with a "General" and a "Debug" dictionary.
    void writeFeedbackConf(const PlistDict& general, int debugLevel = 7);
    // "ObrixService.conf.plist" with the given "General" dictionary.
    void writeServiceConf(const PlistDict& general);
    // The service settings that turn the signature check off.
    void writeUncheckedServiceConf();
    void installEngine(const std::string& libraryFile, const std::string& name = "liblxfbeng.so");
    // Puts the development anchors into the root's trust store; false when
    // the build has none.
    bool installDevelopmentAnchors();

    void setScript(const EngineScript& script) const { script.writeTo(scriptPath()); }
    std::string journalPath() const { return root_ + "/engine-journal"; }
    std::string scriptPath() const { return root_ + "/engine-script"; }
    Journal journal() const { return readJournal(journalPath()); }
    void clearJournal() const;
    std::string logPath() const;
    std::string readLog() const;
    // Reads the log until it contains `text` or the timeout passes.
    bool waitForLog(const std::string& text, int timeoutMs = 20000) const;

private:
    lxtest::TempDir dir_{"lxfb-root"};
    std::string root_ = dir_.path();
};

void writeFile(const std::string& path, const std::string& content, int mode = 0644);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);

}  // namespace lxfbtest

#endif  // LXFB_TEST_PRODUCT_ROOT_H
