// The two stores the plug-in uses: LxConfig<Mutex> for its own settings,
// LxConfig<NullMutex> for the service's, read once at start-up.
#include "LxConfig.h"

namespace lum {
namespace obrix {

template class LxConfig<Mutex>;
template class LxConfig<NullMutex>;
template bool LxConfig<Mutex>::get<FbGeneralCfg>(FbGeneralCfg&, const char*);
template bool LxConfig<Mutex>::set<FbGeneralCfg>(const FbGeneralCfg&, const char*);
template bool LxConfig<NullMutex>::get<General>(General&, const char*);

}  // namespace obrix
}  // namespace lum
