#ifndef LXFB_SERVER_USAGE_H
#define LXFB_SERVER_USAGE_H

namespace lxfb_server {

extern const char kToolHelp[];
extern const char kServeHelp[];
extern const char kDumpHelp[];
extern const char kStatsHelp[];
extern const char kGuidOwnerHelp[];

// Prints "lxfb-server: <error>" and the help text on stderr; returns kExitUsage.
int UsageError(const char* help, const char* error);

}  // namespace lxfb_server

#endif
