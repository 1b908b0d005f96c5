// Where the trusted code-signing anchors are read from.
#ifndef LX_SECURITY_ANCHORS_PATH_H
#define LX_SECURITY_ANCHORS_PATH_H

#include <string>

namespace lxsec {

// The product-relative location of the default anchors file.
inline constexpr const char* kDefaultAnchorsFile =
    "/Library/Application Support/Lumorandix/common/trust/codesign-anchors.pem";

// The anchors file in effect: the per-process override, else the default
// under the product root.
std::string anchorsFilePath();

// Sets (non-empty) or clears (empty) the per-process override.
void setAnchorsFileOverride(const std::string& path);

}  // namespace lxsec

#endif  // LX_SECURITY_ANCHORS_PATH_H
