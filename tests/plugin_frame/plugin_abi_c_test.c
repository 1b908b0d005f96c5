/* The plug-in ABI from plain C, as a host written in C uses it: the header
 * compiles as C, the entry layout is the host's, the exports answer. */
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "LxPlugin.h"

static int failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                             \
        }                                                                           \
    } while (0)

int main(void) {
    CHECK(sizeof(LxPluginHandlerEntry) == 48);
    CHECK(offsetof(LxPluginHandlerEntry, name) == 4);
    CHECK(offsetof(LxPluginHandlerEntry, handler) == 40);

    void* library = dlopen(LXFB_FEEDBACK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    LxPluginGetId_t getId = (LxPluginGetId_t)dlsym(library, "LxPluginGetId");
    LxPluginGetHandlers_t getHandlers =
        (LxPluginGetHandlers_t)dlsym(library, "LxPluginGetHandlers");
    LxPluginFree_t pluginFree = (LxPluginFree_t)dlsym(library, "LxPluginFree");
    CHECK(getId != NULL && getHandlers != NULL && pluginFree != NULL);
    if (failures != 0) return 1;

    CHECK(getId() == 0x200);
    LxPluginHandlerEntry* table = NULL;
    int count = 0;
    LxPluginHandler defaultHandler = NULL;
    CHECK(getHandlers(&table, &count, &defaultHandler) == LXP_OK);
    CHECK(count == 11);
    if (table != NULL && count == 11) {
        CHECK(table[0].id == 0x102 && strcmp(table[0].name, "set debug level") == 0);
        CHECK(table[10].id == 0x20007 && strcmp(table[10].name, "get guid") == 0);
        /* set debug level without input */
        CHECK(table[0].handler(0x102, NULL, 0, NULL, NULL) == LXP_BAD_PARAMETER);
    }
    CHECK(defaultHandler != NULL && defaultHandler(1, NULL, 0, NULL, NULL) == LXP_OK);
    CHECK(pluginFree(NULL) == LXP_OK);
    return failures == 0 ? 0 : 1;
}
