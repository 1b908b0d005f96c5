#include "notification_printer.h"

#include <nlohmann/json.hpp>

#include "LxPlugin.h"
#include "output_sink.h"

namespace obrix_host {

const char* NotificationName(int code) {
    switch (code) {
    case LXP_NOTIFY_FEEDBACK_FAILING:
        return "feedback failing";
    case LXP_NOTIFY_FEEDBACK_WORKING:
        return "feedback working";
    case LXP_NOTIFY_PROXY_CHANGED:
        return "proxy changed";
    default:
        return "unknown";
    }
}

extern "C" void PrintNotification(int code, const void*, int) {
    OutputSink& sink = OutputSink::Instance();
    const std::string time = TimestampNow();
    if (sink.json()) {
        nlohmann::ordered_json line = {
            {"notification", code}, {"name", NotificationName(code)}, {"time", time}};
        sink.Line(line.dump());
    } else {
        sink.Line("[" + time + "] notification " + std::to_string(code) + " (" +
                  NotificationName(code) + ")");
    }
}

}  // namespace obrix_host
