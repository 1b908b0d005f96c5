#ifndef OBRIX_HOST_EXIT_CODES_H
#define OBRIX_HOST_EXIT_CODES_H

namespace obrix_host {

enum ExitCode : int {
    kExitOk = 0,               // every command returned 0
    kExitCommandFailed = 1,    // some command returned another result
    kExitUsage = 2,            // usage error, or the plug-in cannot be loaded
    kExitNotYetDelivered = 3,  // a send's records were all accepted, some not yet delivered
};

}  // namespace obrix_host

#endif
