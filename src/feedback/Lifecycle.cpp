#include "Lifecycle.h"

#include "LxPlugin.h"

namespace lum {
namespace obrix {

// Start-up is not built yet.
int pluginInitialize()
{
    return LXP_FAILED;
}

void pluginFinalize() {}

}  // namespace obrix
}  // namespace lum
