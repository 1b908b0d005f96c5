#ifndef LXFB_SERVER_EXIT_CODES_H
#define LXFB_SERVER_EXIT_CODES_H

namespace lxfb_server {

// Process exit statuses, as scripts rely on them.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,  // a run-time failure: bind, certificates, database
    kExitUsage = 2,    // the command line is wrong
};

}  // namespace lxfb_server

#endif
