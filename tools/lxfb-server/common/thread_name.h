#ifndef LXFB_SERVER_THREAD_NAME_H
#define LXFB_SERVER_THREAD_NAME_H

namespace lxfb_server {

// Names the calling thread for top -H, perf and the like (at most 15 bytes).
void NameThisThread(const char* name);

}  // namespace lxfb_server

#endif
