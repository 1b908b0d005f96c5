// The process-exit notice of LxSetProcessExitCallback. Exit handlers run in
// the reverse order of their registration, so registering one more handler
// at each call puts the callback ahead of the destructors of whatever was
// loaded (and so registered its destructors) before the call.
#include <stdlib.h>

#include <atomic>

#include "ExportedApi.h"

namespace {

std::atomic<void (*)(void)> g_exitCallback{nullptr};

void RunExitCallback() {
    if (void (*callback)(void) = g_exitCallback.exchange(nullptr)) callback();
}

}  // namespace

void LxSetProcessExitCallback(void (*callback)(void)) {
    g_exitCallback.store(callback);
    // Handlers left behind by earlier calls find the callback gone and do
    // nothing; glibc keeps its list of handlers without a bound.
    if (callback != nullptr) ::atexit(RunExitCallback);
}
