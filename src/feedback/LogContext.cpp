#include "LxLogging.h"

void* g_debugLogContext = nullptr;

std::atomic<bool> g_logSilenced{false};
