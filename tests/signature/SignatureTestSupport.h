// Shared set-up of the signature tests: a temporary product root with a
// trust store, a captured debug log, enciphered list entries, fixture files.
#ifndef LX_SIGNATURE_TEST_SUPPORT_H
#define LX_SIGNATURE_TEST_SUPPORT_H

#include <google/protobuf/repeated_field.h>

#include <string>
#include <vector>

#include "ElfSigner.h"
#include "MachOFixtures.h"
#include "TempDir.h"

namespace sigtest {

using lxtest::TempDir;

// Points LUMORANDIX_ROOT at a fresh directory whose trust store holds the
// fixture roots and the development CA of the build.
class ProductRoot {
public:
    ProductRoot();
    ~ProductRoot();
    const TempDir& dir() const { return dir_; }
    std::string anchorsPath() const;
    void writeAnchors(const std::string& pem) const;

private:
    TempDir dir_;
};

// Sends the plug-in's debug log (g_debugLogContext) to a file for the life
// of the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    bool contains(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    TempDir dir_;
    void* handle_;
    void* previous_;
};

std::string Encipher(const std::string& plain);
// Enciphered with the key of another machine (another product root).
std::string EncipherWithAnotherKey(const std::string& plain);
google::protobuf::RepeatedPtrField<std::string> EncipheredList(
    const std::vector<std::string>& plain);

std::string ReadAll(const std::string& path);
void CopyFile(const std::string& from, const std::string& to);

std::string DevelopmentCaPem();
// The build's development signing key, certificate and chain.
lum::obrix::LxElfSigningIdentity DevelopmentSigningIdentity();

}  // namespace sigtest

#endif  // LX_SIGNATURE_TEST_SUPPORT_H
