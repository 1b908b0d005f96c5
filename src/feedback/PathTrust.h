// Whether a file the plug-in writes (its settings file, the backup, the
// GUID) sits where only its owner and root can change it.
//
// A symbolic link is followed, as an installation may place the file
// elsewhere. The file is refused only when it, or a folder on the link's
// path or on the target's path, can be written by a user other than its
// owner or root: group or others may write it (a folder above the file's
// own with the sticky bit, like /tmp, counts as safe: nobody else can
// rename or remove what is in it). A FIFO or device in the file's place is not refused here: the
// readers never open one (RegularFile.h), and a write renames a new file
// over it.
#ifndef LX_FEEDBACK_PATH_TRUST_H
#define LX_FEEDBACK_PATH_TRUST_H

#include <string>

namespace lum {
namespace obrix {

struct PathTrust {
    bool trusted = false;
    std::string resolved;  // the file the name leads to (links followed)
    std::string reason;    // why it is refused: the path at fault and what is wrong
};

// Checks `path` as above. Nothing is logged.
PathTrust checkPathTrust(const std::string& path);

// checkPathTrust, logging a refusal as one level-3 line of `caller` naming
// the path and the reason. The resolved path, or empty when refused.
std::string trustedPathFor(const std::string& path, const char* caller);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_PATH_TRUST_H
