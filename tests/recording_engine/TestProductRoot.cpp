#include "TestProductRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "LxLogTesting.h"
#include "XmlText.h"

namespace fs = std::filesystem;

namespace lxfbtest {
namespace {

const char* const kLibDir = "/Library/Application Support/Lumorandix/common/lib";
const char* const kConfDir = "/Library/Application Support/Lumorandix/common/conf";
const char* const kTrustFile =
    "/Library/Application Support/Lumorandix/common/trust/codesign-anchors.pem";
const char* const kLogFile = "/var/log/Lumorandix/LxccCore/LxFeedBack.log";

}  // namespace

PlistDict& PlistDict::set(const std::string& key, const std::string& value) {
    entries_.emplace_back(key, "<string>" + lxtest::escapeXmlText(value) + "</string>");
    return *this;
}

PlistDict& PlistDict::set(const std::string& key, long long value) {
    entries_.emplace_back(key, "<integer>" + std::to_string(value) + "</integer>");
    return *this;
}

// A string literal would convert to bool in preference to std::string; the const char* overload in
// the header keeps literals away from here.
PlistDict& PlistDict::set(const std::string& key, bool value) {
    entries_.emplace_back(key, value ? "<true/>" : "<false/>");
    return *this;
}

PlistDict& PlistDict::set(const std::string& key, const std::vector<std::string>& values) {
    std::string xml = "<array>";
    for (const auto& v : values) xml += "<string>" + lxtest::escapeXmlText(v) + "</string>";
    entries_.emplace_back(key, xml + "</array>");
    return *this;
}

// Renders the nested dictionary now; later changes to `value` do not show up here.
PlistDict& PlistDict::set(const std::string& key, const PlistDict& value) {
    entries_.emplace_back(key, value.xmlBody());
    return *this;
}

std::string PlistDict::xmlBody() const {
    std::string xml = "<dict>\n";
    for (const auto& e : entries_)
        xml += "<key>" + lxtest::escapeXmlText(e.first) + "</key>" + e.second + "\n";
    return xml + "</dict>";
}

std::string PlistDict::document() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           xmlBody() + "\n</plist>\n";
}

std::string recordingEnginePath() { return LXFB_RECORDING_ENGINE; }
std::string recordingEngineWithoutVersionPath() { return LXFB_RECORDING_ENGINE_NO_VERSION; }
std::string developmentAnchorsPath() { return LXFB_DEVELOPMENT_ANCHORS; }

void writeFile(const std::string& path, const std::string& content, int mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    // Sets the exact mode whatever the umask, also on a file that already existed.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// A file that cannot be opened reads as "", which lets waitForLog poll before the log exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Neither journal nor script is created here; without a script the engine accepts every call.
// Construct the root before starting threads that may read the environment.
TestProductRoot::TestProductRoot() {
    fs::create_directories(engineDir());
    fs::create_directories(confDir());
    setenv("LUMORANDIX_ROOT", root_.c_str(), 1);
    setenv("LXFB_REC_JOURNAL", journalPath().c_str(), 1);
    setenv("LXFB_REC_SCRIPT", scriptPath().c_str(), 1);
}

TestProductRoot::~TestProductRoot() {
    // The body runs before the temporary directory member is destroyed, so the variables are gone
    // before the paths they named. An engine call made after this journals nothing.
    unsetenv("LXFB_REC_SCRIPT");
    unsetenv("LXFB_REC_JOURNAL");
    unsetenv("LUMORANDIX_ROOT");
}

std::string TestProductRoot::engineDir() const { return root_ + kLibDir + "/LXFBE"; }
std::string TestProductRoot::confDir() const { return root_ + kConfDir; }

void TestProductRoot::writeFeedbackConf(const PlistDict& general, int debugLevel) {
    PlistDict top;
    top.set("General", general).set("Debug", PlistDict().set("level", debugLevel));
    writeFile(confDir() + "/LxFeedBack.conf.plist", top.document());
}

void TestProductRoot::writeServiceConf(const PlistDict& general) {
    writeFile(confDir() + "/ObrixService.conf.plist",
              PlistDict().set("General", general).document());
}

void TestProductRoot::writeUncheckedServiceConf() {
    writeServiceConf(PlistDict().set("protect_obrix_self", false));
}

void TestProductRoot::installEngine(const std::string& libraryFile, const std::string& name) {
    fs::copy_file(libraryFile, engineDir() + "/" + name, fs::copy_options::overwrite_existing);
}

// Returns false before touching the root, so a test can skip what needs a signed build.
bool TestProductRoot::installDevelopmentAnchors() {
    std::string anchors = developmentAnchorsPath();
    if (anchors.empty() || !fileExists(anchors)) return false;
    writeFile(root_ + kTrustFile, readFile(anchors));
    return true;
}

// Removing the file, unlike truncating it, changes the inode the engine compares, which resets its
// call counts: after three calls and a clear, the next one matches nth=1 again.
void TestProductRoot::clearJournal() const { unlink(journalPath().c_str()); }

std::string TestProductRoot::logPath() const { return root_ + kLogFile; }

std::string TestProductRoot::readLog() const {
    // The plug-in's lines reach the file through the log's writer thread.
    LxccFlushDbgLogForTesting();
    return readFile(logPath());
}

// Searches the whole log before checking the deadline, so text already present succeeds even with
// a timeout of 0. Lines from earlier steps match too, so wait for text that only the awaited event
// writes.
bool TestProductRoot::waitForLog(const std::string& text, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (readLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace lxfbtest
