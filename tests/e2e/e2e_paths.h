// Where the build put the programs and files these tests run.
#ifndef LXFB_E2E_PATHS_H
#define LXFB_E2E_PATHS_H

namespace lxfb_e2e {

constexpr const char* kServerProgram = LXFB_E2E_SERVER;
constexpr const char* kHostProgram = LXFB_E2E_HOST;
constexpr const char* kPluginLibrary = LXFB_E2E_PLUGIN;
constexpr const char* kSignedEngine = LXFB_E2E_ENGINE;
constexpr const char* kCodeSigningAnchors = LXFB_E2E_ANCHORS;
constexpr const char* kMakePki = LXFB_E2E_MAKE_PKI;

}  // namespace lxfb_e2e

#endif  // LXFB_E2E_PATHS_H
