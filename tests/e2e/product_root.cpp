/*
 * Lays out a temporary folder that a host process can take for an installed product, and reads
 * back the log that appears in it. Construction comes first: it makes the certificates, then
 * copies what depends on them and writes the service settings. The plug-in's own settings wait for
 * writeSettings(), because they need the port of a server that is itself set up from this root.
 * The log functions keep no position; each call rereads the file from its start.
 */
#include "product_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "e2e_process.h"
#include "e2e_paths.h"
#include "XmlText.h"

namespace fs = std::filesystem;

namespace lxfb_e2e {
namespace {

constexpr const char* kCommon = "/Library/Application Support/Lumorandix/common";

// `body` goes in as it is, so it must already be well-formed key and value elements with their
// text escaped.
std::string plistDocument(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           body + "</dict>\n</plist>\n";
}

void copyFile(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

}  // namespace

// A file that cannot be opened reads as an empty string, so polling the log may begin before it
// exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

GeneralSettings& GeneralSettings::text(const std::string& key, const std::string& value) {
    // The value is escaped here and the key in xml(), so has() can compare keys as the caller
    // wrote them.
    entries_.emplace_back(key, "<string>" + lxtest::escapeXmlText(value) + "</string>");
    return *this;
}

GeneralSettings& GeneralSettings::integer(const std::string& key, long long value) {
    entries_.emplace_back(key, "<integer>" + std::to_string(value) + "</integer>");
    return *this;
}

GeneralSettings& GeneralSettings::boolean(const std::string& key, bool value) {
    entries_.emplace_back(key, value ? "<true/>" : "<false/>");
    return *this;
}

bool GeneralSettings::has(const std::string& key) const {
    for (const auto& entry : entries_)
        if (entry.first == key) return true;
    return false;
}

std::string GeneralSettings::xml() const {
    std::string out;
    for (const auto& entry : entries_)
        out +=
            "\t\t<key>" + lxtest::escapeXmlText(entry.first) + "</key>\n\t\t" + entry.second + "\n";
    return out;
}

ProductRoot::ProductRoot() {
    // The empty prefix gives ca.pem and client.pem, the second gives other-ca.pem and
    // other-client.pem; this must precede the copy of ca.pem below.
    for (const char* prefix : {"", "other-"}) {
        if (RunProcess({kMakePki, dir_ + "/pki", prefix}, "", e2eChild()).exit_status != 0)
            throw std::runtime_error("make-pki failed");
    }
    const std::string common = root() + kCommon;
    copyFile(kSignedEngine, engineDir() + "/liblxfbeng.so");
    copyFile(pki("ca.pem"), engineDir() + "/server-ca.pem");
    copyFile(kCodeSigningAnchors, common + "/trust/codesign-anchors.pem");
    writeFile(common + "/conf/ObrixService.conf.plist",
              plistDocument("\t<key>General</key>\n\t<dict>\n\t\t<key>protect_obrix_self</"
                            "key>\n\t\t<true/>\n\t</dict>\n"));
}

ProductRoot::~ProductRoot() {
    // Members are destroyed after this body, so folder_ can still be told to stay.
    if (std::getenv("LXFB_E2E_KEEP") != nullptr) folder_.keep();
}

std::string ProductRoot::engineDir() const { return root() + kCommon + "/lib/LXFBE"; }

void ProductRoot::writeSettings(int port, const GeneralSettings& extra,
                                const std::string& clientCert, int debugLevel) {
    GeneralSettings general;
    // A default is added just when `extra` lacks its key, so the two do not stand in the file
    // together: with use_sys_proxy true in `extra`, the false below is left out.
    if (!extra.has("fbe_server_host")) general.text("fbe_server_host", "127.0.0.1");
    if (!extra.has("fbe_port")) general.integer("fbe_port", port);
    if (!extra.has("fbe_cert")) general.text("fbe_cert", pki(clientCert));
    if (!extra.has("use_sys_proxy")) general.boolean("use_sys_proxy", false);
    if (!extra.has("enable_feedback")) general.boolean("enable_feedback", true);
    const std::string body = "\t<key>General</key>\n\t<dict>\n" + general.xml() + extra.xml() +
                             "\t</dict>\n\t<key>Debug</key>\n\t<dict>\n\t\t<key>level</key>\n"
                             "\t\t<integer>" +
                             std::to_string(debugLevel) + "</integer>\n\t</dict>\n";
    writeFile(root() + kCommon + "/conf/LxFeedBack.conf.plist", plistDocument(body));
}

std::string ProductRoot::logPath() const {
    return root() + "/var/log/Lumorandix/LxccCore/LxFeedBack.log";
}

std::string ProductRoot::readLog() const { return readFile(logPath()); }

size_t ProductRoot::countInLog(const std::string& text) const {
    const std::string log = readLog();
    size_t count = 0;
    // The search resumes behind each hit, so overlapping hits are not counted: "aa" is found twice
    // in "aaaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

bool ProductRoot::waitForLog(const std::string& text, size_t count,
                             std::chrono::milliseconds timeout) const {
    // The log is written by another process: poll it, with a deadline.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Counting comes before the deadline check, so a zero timeout still looks once. Lines
        // logged before the call count too: to wait for a new one, `count` must exceed what is
        // already there.
        if (countInLog(text) >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace lxfb_e2e
