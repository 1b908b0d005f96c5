#include "LxSignKeys.h"

namespace lum {
namespace obrix {

namespace {
CFStringRef MakeKey(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}
}  // namespace

// Deliberately never released: they live until the process ends.
const CFStringRef ObrixTeamIdentifier = MakeKey("teamid");
const CFStringRef ObrixFlags = MakeKey("flags");
const CFStringRef ObrixEntitlements = MakeKey("entitlements");

}  // namespace obrix
}  // namespace lum
