#include "Notify.h"

#include <string>

#include "LxGeneral.h"
#include "ObrixCommonMsg.pb.h"
#include "ProtobufLog.h"

namespace lum {
namespace obrix {

std::atomic<LxPluginNotifyFunc> g_notify{&LxPluginNullNotify};

void setNotificationCallback(LxPluginNotifyFunc callback) {
    g_notify.store(callback != nullptr ? callback : &LxPluginNullNotify);
}

void notifyHost(int code) {
    // Empty unless the message ever gains fields; serialized anyway so the
    // data always is what the host parses it as.
    const std::string data = NullObject().SerializeAsString();
    HostCodeScope hostCode;
    g_notify.load()(code, data.data(), static_cast<int>(data.size()));
}

}  // namespace obrix
}  // namespace lum
