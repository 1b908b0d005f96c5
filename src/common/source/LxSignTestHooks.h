// Test-only entry points of the checked loader; not part of the exported
// interface (the plug-in library hides every symbol it does not list).
#ifndef LX_SIGN_TEST_HOOKS_H
#define LX_SIGN_TEST_HOOKS_H

namespace lum {
namespace obrix {

// Called by LxDlopen between the signature check and the load, with the
// caller's file name; null (the default) for none. Lets a test replace the
// file in that window.
using LxDlopenAfterCheckHook = void (*)(const char* fileName);
void LxDlopenSetAfterCheckHookForTesting(LxDlopenAfterCheckHook hook);

}  // namespace obrix
}  // namespace lum

#endif  // LX_SIGN_TEST_HOOKS_H
