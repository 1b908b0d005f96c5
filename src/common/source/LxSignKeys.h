// Keys of the signing-information dictionary that the Security framework
// does not name, made once when the library is loaded and kept until it is
// unloaded (read-only in between).
#ifndef LX_SIGN_KEYS_H
#define LX_SIGN_KEYS_H

#include <CoreFoundation/CoreFoundation.h>

namespace lum {
namespace obrix {

extern const CFStringRef ObrixTeamIdentifier;  // "teamid"
extern const CFStringRef ObrixFlags;           // "flags"
extern const CFStringRef ObrixEntitlements;    // "entitlements"

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGN_KEYS_H
