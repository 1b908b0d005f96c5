/*
 * Builds the surroundings in which the signature tests run, mostly by changing process-wide state
 * and putting it back. ProductRoot sets the environment variable that locates the trust store and,
 * with it, the enciphering key, so list entries must be enciphered and read under the same root.
 * LogCapture swaps the global debug log for one in a temporary file. The remaining helpers make
 * list entries and read key material.
 */
#include "SignatureTestSupport.h"

#include "LxLogTesting.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "LxLog.h"
#include "LxLogging.h"
#include "LxUtil.h"

namespace sigtest {

namespace fs = std::filesystem;

ProductRoot::ProductRoot() {
    // Must come before writeAnchors, whose target path is resolved through the product root.
    setenv(LX_PRODUCT_ROOT_ENV, dir_.path().c_str(), 1);
    writeAnchors(lxfix::FixturePki::Shared().anchorsPem() + DevelopmentCaPem());
}

ProductRoot::~ProductRoot() { unsetenv(LX_PRODUCT_ROOT_ENV); }

std::string ProductRoot::anchorsPath() const {
    return LxProductPath(
        "/Library/Application Support/Lumorandix/common/trust/codesign-anchors.pem");
}

void ProductRoot::writeAnchors(const std::string& pem) const {
    fs::path path = anchorsPath();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << pem;
}

LogCapture::LogCapture()
    : handle_(LxccCreateDbgLog("sigtest", (dir_.path() + "/debug.log").c_str(), 7)),
      previous_(g_debugLogContext) {
    // Throwing here leaves nothing to undo, since the global is changed only afterwards.
    if (!handle_) throw std::runtime_error("cannot open the test log");
    g_debugLogContext = handle_;
}

LogCapture::~LogCapture() {
    // The global is switched back before the release, so it never points at a released log.
    g_debugLogContext = previous_;
    LxccReleaseDbgLog(handle_);
}

std::string LogCapture::text() const {
    LxccFlushDbgLogForTesting();  // lines reach the file through the log's writer thread
    return ReadAll(dir_.path() + "/debug.log");
}

std::string Encipher(const std::string& plain) {
    // The zero filling supplies the terminating NUL, so the plain text must be shorter than 40960
    // bytes.
    std::vector<char> in(40960, '\0'), out(40960, '\0');
    plain.copy(in.data(), plain.size());
    if (NewEncryptStr(in.data(), out.data(), static_cast<int>(out.size())) != 0)
        throw std::runtime_error("NewEncryptStr failed");
    return out.data();
}

std::string EncipherWithAnotherKey(const std::string& plain) {
    const char* current = getenv(LX_PRODUCT_ROOT_ENV);
    // Copied because setenv may invalidate the pointer from getenv. An unset variable becomes ""
    // here and is unset again below.
    const std::string restore = current != nullptr ? current : "";
    TempDir other;
    setenv(LX_PRODUCT_ROOT_ENV, other.path().c_str(), 1);
    std::string enciphered = Encipher(plain);
    if (restore.empty()) unsetenv(LX_PRODUCT_ROOT_ENV);
    else setenv(LX_PRODUCT_ROOT_ENV, restore.c_str(), 1);
    return enciphered;
}

google::protobuf::RepeatedPtrField<std::string> EncipheredList(
    const std::vector<std::string>& plain) {
    google::protobuf::RepeatedPtrField<std::string> out;
    for (const std::string& p : plain) out.Add(Encipher(p));
    return out;
}

// A file that cannot be opened yields an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void CopyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string DevelopmentCaPem() { return ReadAll(LXFB_DEVID_CA); }

lum::obrix::LxElfSigningIdentity DevelopmentSigningIdentity() {
    // The signing key, certificate and chain are expected in the same directory as the development
    // CA.
    const std::string dir = fs::path(LXFB_DEVID_CA).parent_path().string();
    lum::obrix::LxElfSigningIdentity identity;
    identity.keyPem = ReadAll(dir + "/dev-signing-key.pem");
    identity.certPem = ReadAll(dir + "/dev-signing-cert.pem");
    identity.chainPem = ReadAll(dir + "/dev-chain.pem");
    return identity;
}

}  // namespace sigtest
