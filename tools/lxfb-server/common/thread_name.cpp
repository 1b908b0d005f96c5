/*
 * Labels the calling thread through pthreads; a refused name changes nothing.
 */
#include "common/thread_name.h"

#include <pthread.h>

namespace lxfb_server {

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace lxfb_server
