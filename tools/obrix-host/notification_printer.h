#ifndef OBRIX_HOST_NOTIFICATION_PRINTER_H
#define OBRIX_HOST_NOTIFICATION_PRINTER_H

namespace obrix_host {

// The host callback handed to LxPluginSetNotificationCallback: prints each
// notification with its code, name and a timestamp.
extern "C" void PrintNotification(int code, const void* data, int data_length);

// "feedback failing" for 1212, and so on; "unknown" for other codes.
const char* NotificationName(int code);

}  // namespace obrix_host

#endif
