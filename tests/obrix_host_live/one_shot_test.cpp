// One-shot obrix-host commands against a live server: each run initializes
// the plug-in, runs one command and finalizes, as a user's command line does.
#include <gtest/gtest.h>

#include <string>

#include "e2e_process.h"
#include "e2e_paths.h"
#include "feedback_server.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(OneShot, SendDeliversTheRecordToTheServer) {
    ProductRoot root;
    FeedbackServer server(root);
    // The plug-in's default log level, as a user has it.
    root.writeSettings(server.port(), GeneralSettings(), "client.pem", 6);
    const ChildProcess::Env env = {{"LUMORANDIX_ROOT", root.root()}};

    // $ obrix-host send --module demo.crash --module-id x
    const auto start = Clock::now();
    const ProcessResult send = RunProcess({kHostProgram, "send", "--module", "demo.crash", "--module-id", "x"}, "",
                                          e2eChild(env), milliseconds(120000));
    const std::string& out = send.out;
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(send.exit_status, 0) << out << root.readLog();
    EXPECT_TRUE(Contains(out, "send: result 0 success; 1 sent: 1 returned 0, 0 did not")) << out;
    // The engine delivers what it holds when the plug-in stops it, so the
    // record is stored by the time the command has ended.
    ASSERT_EQ(server.storedRecords(), 1u) << root.readLog();
    const nlohmann::json row = server.rows().front();
    EXPECT_EQ(row["schema_id"], "demo.crash");
    EXPECT_EQ(row["module_id"], "x");
    std::printf("one-shot send took %lld ms\n", static_cast<long long>(took.count()));

    // The next one-shot command finds the same machine identity.
    const ProcessResult getGuid = RunProcess({kHostProgram, "--json", "get-guid"}, "", e2eChild(env), milliseconds(120000));
    const std::string& guid = getGuid.out;
    EXPECT_EQ(getGuid.exit_status, 0) << guid;
    EXPECT_TRUE(Contains(guid, row["guid"].get<std::string>())) << guid;
}

}  // namespace
}  // namespace lxfb_e2e
