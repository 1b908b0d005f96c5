#ifndef LX_TOOLS_INSTALL_LAYOUT_H
#define LX_TOOLS_INSTALL_LAYOUT_H

#include <string>

namespace lx_tools {

// Where the tools find the rest of the product, in the build tree and once
// installed. Installed, the prefix is a product root: the tools in
// <prefix>/bin, the plug-in and the platform libraries in
// <prefix>/Library/Application Support/Lumorandix/common/lib, the trust
// anchors in .../common/trust.
inline constexpr const char* kProductCommonDir = "/Library/Application Support/Lumorandix/common";
inline constexpr const char* kTrustAnchorsFile =
    "/trust/codesign-anchors.pem";  // under kProductCommonDir

// The folder of the running program, "" when it cannot be found.
std::string ExecutableDir();

// The installation this program belongs to: the folder above its bin/ when
// that holds the product's common folder; "" in the build tree.
std::string InstalledProductRoot();

// The code-signing trust anchors that came with this program: those of its
// installation, else (in the build tree) <dir of program>/../trust; "" when
// neither exists.
std::string BundledTrustAnchors();

// Sets LUMORANDIX_ROOT to InstalledProductRoot() when the variable is unset
// or empty and the program runs from an installation.
void DefaultProductRootToInstallation();

}  // namespace lx_tools

#endif
