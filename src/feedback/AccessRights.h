// The rights the plug-in needs on the places it uses, checked at start-up
// so that a product root, log folder, settings file or key this process
// cannot use is named at once, with the right that is missing, instead of
// surfacing later as a failure with no reason.
#ifndef LX_FEEDBACK_ACCESS_RIGHTS_H
#define LX_FEEDBACK_ACCESS_RIGHTS_H

#include <string>
#include <vector>

namespace lum {
namespace obrix {

// One line per place that lacks a right, "the log folder /r/var/log/...:
// no write permission for uid 65534" (the effective ids are what count).
// A place that does not exist yet needs write permission on the nearest
// folder above it that does.
std::vector<std::string> missingRights();

// missingRights(), each line logged at level 3 for `caller` when the log is
// open, and written to standard error prefixed "LxFeedBack: " when it is
// not: with no log, that is the only place a host can read it.
void reportMissingRights(const char* caller);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_ACCESS_RIGHTS_H
