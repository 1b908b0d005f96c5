/*
 * Defines the debug log context pointer, null until something sets it.
 */
#include "LxLogging.h"

void* g_debugLogContext = nullptr;
