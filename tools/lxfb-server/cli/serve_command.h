#ifndef LXFB_SERVER_SERVE_COMMAND_H
#define LXFB_SERVER_SERVE_COMMAND_H

namespace lxfb_server {

// lxfb-server [serve] OPTIONS; options start at argv[first].
int RunServe(int argc, char** argv, int first);

}  // namespace lxfb_server

#endif
