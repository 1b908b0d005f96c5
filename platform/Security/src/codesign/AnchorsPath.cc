/*
 * Resolves the anchors file path afresh on each call, copying a non-empty override out under the
 * mutex so that a concurrent setter cannot change it mid-read.
 */
#include "AnchorsPath.h"

#include <LxUtil.h>

#include <mutex>

namespace lxsec {
namespace {

std::mutex g_overrideMutex;
std::string g_override;  // guarded by g_overrideMutex

}  // namespace

std::string anchorsFilePath() {
    {
        std::lock_guard<std::mutex> lock(g_overrideMutex);
        if (!g_override.empty()) return g_override;
    }
    return LxProductPath(kDefaultAnchorsFile);
}

void setAnchorsFileOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    g_override = path;
}

}  // namespace lxsec
