/*
 * Logs a fault of the cipher key, comparing it with the last one logged so that a repeat stays
 * silent.
 */
#include "LxKeyFault.h"

#include <mutex>
#include <string>

#include "LxLogging.h"
#include "LxUtil.h"

namespace lum {
namespace obrix {

void logCipherKeyFault(const char* caller) {
    static std::mutex mutex;
    static std::string* logged = new std::string;  // guarded by mutex; never destroyed (exit)
    const std::string fault = LxCipherKeyFault();
    {
        // Compare and store under one lock, or two threads could log the same fault.
        std::lock_guard<std::mutex> lock(mutex);
        if (fault.empty() || fault == *logged) return;
        *logged = fault;
    }
    LXLOG(LX_LOG_ERROR, caller, "refuses the %s", fault.c_str());
}

}  // namespace obrix
}  // namespace lum
