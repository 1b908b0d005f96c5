// A host process that initializes libfeedback and then calls exit(0)
// without LxPluginFinalize, as a service that ends on a fatal error does.
// The exit must be clean (no use of what the exit handlers destroyed
// already: run under AddressSanitizer by `make sanitize`), the engine must
// not be called once the exit has begun, and a record waiting for a retry
// must be kept in the retry file. Exits 0 when every check held.
//
// usage: plugin_exit_host PATH-OF-libfeedback.so
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "HostChecks.h"
#include "LoadedPlugin.h"
#include "ObrixFBEMsg.pb.h"
#include "RecordingJournal.h"
#include "TestProductRoot.h"

using namespace lum::obrix;
using namespace lxfbtest;

namespace {

constexpr int kSendFeedback = 0x20004;
const char kRecordName[] = "kept-through-exit";

// The child: initialize, one record the engine refuses, exit(0).
[[noreturn]] void initializeAndExit(const TestProductRoot& root, const std::string& library) {
    LoadedPlugin* plugin = new LoadedPlugin(library);  // never closed: the exit ends it
    if (!plugin->ok() || plugin->initialize() != LXP_OK) _exit(3);
    waitForJournal(root.journalPath(), [](const Journal& journal) {
        return !callsTo(journal, "LX_FB_startService").empty();
    });
    FbFeedBack record;
    record.set_module_name(kRecordName);
    plugin->run(kSendFeedback, record.SerializeAsString());
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-libfeedback.so\n", argv[0]);
        return 2;
    }
    const std::string library = argv[1];
    TestProductRoot root;
    prepareHostRoot(root);
    root.setScript(EngineScript().refuse("LX_FB_sendFbData"));

    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) initializeAndExit(root, library);
    int status = 0;
    CHECK(waitpid(child, &status, 0) == child);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const Journal journal = root.journal();
    CHECK(!callsTo(journal, "LX_FB_sendFbData").empty());
    for (const char* function : {"LX_FB_stopService", "LX_FB_freeCtx", "LX_FB_uninitEng"})
        if (!callsTo(journal, function).empty()) {
            std::fprintf(stderr, "%s was called during the exit\n", function);
            ++hostCheckFailures();
        }
    CHECK(root.readLog().find("LxPluginFinalize") == std::string::npos);
    const std::string kept = readFile(root.engineDir() + "/workdir/retry-queue");
    CHECK(kept.find(kRecordName) != std::string::npos);
    if (hostCheckFailures() == 0) std::fprintf(stderr, "the exit without finalize was clean\n");
    return hostCheckFailures() == 0 ? 0 : 1;
}
