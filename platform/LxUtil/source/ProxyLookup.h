// Asks libproxy for the proxy of a URL (environment and desktop settings;
// on a headless machine http_proxy, https_proxy and no_proxy).
#ifndef LX_PROXY_LOOKUP_H
#define LX_PROXY_LOOKUP_H

#include <string>

#include "ProxyAnswer.h"

namespace lx {

// False when libproxy gives no answer at all; otherwise `answer` is read
// from libproxy's first choice.
bool LookupSystemProxy(const std::string& url, ProxyAnswer& answer);

// Runs function(context) while no lookup runs.
void WhileLookupsPaused(void (*function)(void*), void* context);

}  // namespace lx

#endif  // LX_PROXY_LOOKUP_H
