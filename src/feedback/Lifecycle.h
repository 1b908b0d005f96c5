// Start-up and shut-down of the plug-in, behind LxPluginInitialize and
// LxPluginFinalize.
#ifndef LX_FEEDBACK_LIFECYCLE_H
#define LX_FEEDBACK_LIFECYCLE_H

namespace lum {
namespace obrix {

// 0 when the plug-in is ready for commands, 20001 on any failure.
int pluginInitialize();

// Stops what pluginInitialize started, also after a failed start-up.
void pluginFinalize();

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_LIFECYCLE_H
