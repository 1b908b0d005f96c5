/* The engine's header and functions as a C program sees them.
 * Usage: engine_c_abi_test <scratch folder> */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lxfbeng.h"

static int failures = 0;

/* Only counts a failure and carries on, so one run reports every failed check and the cleanup at
   the end still happens. */
static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

int main(int argc, char** argv) {
    char guid[37];
    unsigned int length = sizeof guid;
    int major = -1, minor = -1, patch = -1;
    void* ctx = NULL;
    char workDir[4096];
    char lockFile[4200];

    if (argc != 2) return 2;
    mkdir(argv[1], 0700);
    snprintf(workDir, sizeof workDir, "%s/workdir-%ld", argv[1], (long)getpid());
    snprintf(lockFile, sizeof lockFile, "%s/lock", workDir);

    expect(sizeof(LX_FB_FBS_INFO) == 260, "LX_FB_FBS_INFO is 260 bytes");
    expect(sizeof(LX_FB_PROXY_INFO) == 364, "LX_FB_PROXY_INFO is 364 bytes");
    expect(LX_FB_genGuid(guid, &length) == 0 && length == 36 && guid[36] == '\0',
           "GUID of 36 bytes");
    expect(LX_FB_getEngineVersion(&major, &minor, &patch, 0, 0) == 0 && major >= 1, "version");
    expect(LX_FB_allocCtx(workDir, &ctx) != 0, "no context before LX_FB_initEng");
    expect(LX_FB_initEng(1, 0) == 0, "LX_FB_initEng");
    expect(LX_FB_allocCtx(workDir, &ctx) == 0 && ctx != NULL, "LX_FB_allocCtx");
    expect(LX_FB_sendFbData(0, 0) != 0, "no record behind handle 0");
    expect(LX_FB_freeCtx(&ctx) == 0 && ctx == NULL, "LX_FB_freeCtx");
    expect(LX_FB_uninitEng() == 0, "LX_FB_uninitEng");
    unlink(lockFile);
    rmdir(workDir);
    return failures == 0 ? 0 : 1;
}
