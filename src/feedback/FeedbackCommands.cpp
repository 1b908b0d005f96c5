#include "FeedbackCommands.h"

#include "LxPlugin.h"

// Not built yet: every command answers "operation failed".

namespace lum {
namespace obrix {

int setFbeServer(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int getFbeServer(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int setFbeProxy(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int getFbeProxy(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int sendFeedBack(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int enableFB(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int disableFB(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int getGUID(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int refreshKeychain(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

int clearProxyCache(int, const void*, int, void**, int*)
{
    return LXP_FAILED;
}

}  // namespace obrix
}  // namespace lum
