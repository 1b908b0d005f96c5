#include "LxSignKeys.h"

#include <initializer_list>

namespace lum {
namespace obrix {

namespace {
CFStringRef MakeKey(const char* text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingUTF8);
}
}  // namespace

const CFStringRef ObrixTeamIdentifier = MakeKey("teamid");
const CFStringRef ObrixFlags = MakeKey("flags");
const CFStringRef ObrixEntitlements = MakeKey("entitlements");

namespace {
// The keys live as long as the library: a host that unloads it gets them back.
struct KeyRelease {
    ~KeyRelease() {
        for (CFStringRef key : {ObrixTeamIdentifier, ObrixFlags, ObrixEntitlements})
            if (key != nullptr) CFRelease(key);
    }
} releaseKeysAtUnload;
}  // namespace

}  // namespace obrix
}  // namespace lum
