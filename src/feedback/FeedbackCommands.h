// Handlers of the feedback commands 0x20000..0x20007, 0x20096 and 0x20097.
// Each has the command-handler signature of LxPlugin.h. setFbeServer,
// setFbeProxy and sendFeedBack overload the engine-side functions of the
// same names.
#ifndef LX_FEEDBACK_FEEDBACK_COMMANDS_H
#define LX_FEEDBACK_FEEDBACK_COMMANDS_H

namespace lum {
namespace obrix {

int setFbeServer(int cmd, const void* in, int inLen, void** out, int* outLen);
int getFbeServer(int cmd, const void* in, int inLen, void** out, int* outLen);
int setFbeProxy(int cmd, const void* in, int inLen, void** out, int* outLen);
int getFbeProxy(int cmd, const void* in, int inLen, void** out, int* outLen);
int sendFeedBack(int cmd, const void* in, int inLen, void** out, int* outLen);
int enableFB(int cmd, const void* in, int inLen, void** out, int* outLen);
int disableFB(int cmd, const void* in, int inLen, void** out, int* outLen);
int getGUID(int cmd, const void* in, int inLen, void** out, int* outLen);
int refreshKeychain(int cmd, const void* in, int inLen, void** out, int* outLen);
int clearProxyCache(int cmd, const void* in, int inLen, void** out, int* outLen);

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_FEEDBACK_COMMANDS_H
