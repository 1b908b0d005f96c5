#include "AnchorsPath.h"

#include <cstdlib>
#include <mutex>

namespace lxsec {
namespace {

std::mutex g_overrideMutex;
std::string g_override;  // guarded by g_overrideMutex

// The product root, as the utility library resolves it: $LUMORANDIX_ROOT in
// front of every absolute product path when set and non-empty.
std::string productPath(const char* absolutePath) {
    const char* root = std::getenv("LUMORANDIX_ROOT");
    if (root == nullptr || *root == '\0') return absolutePath;
    return std::string(root) + absolutePath;
}

}  // namespace

std::string anchorsFilePath() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (!g_override.empty()) return g_override;
    }
    return productPath(kDefaultAnchorsFile);
}

void setAnchorsFileOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_override = path;
}

}  // namespace lxsec
