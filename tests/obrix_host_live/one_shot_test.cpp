// One-shot obrix-host commands against a live server: each run initializes
// the plug-in, runs one command and finalizes, as a user's command line does.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "e2e_process.h"
#include "e2e_paths.h"
#include "feedback_server.h"
#include "RefusingPort.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(OneShot, SendDeliversTheRecordToTheServer) {
    ProductRoot root;
    FeedbackServer server(root);
    // The plug-in's default log level, as a user has it.
    root.writeSettings(server.port(), GeneralSettings(), "client.pem", 6);
    const ChildProcess::Env env = {{"LUMORANDIX_ROOT", root.root()}};

    // $ obrix-host send --module demo.crash --module-id x
    const auto start = Clock::now();
    const ProcessResult send =
        RunProcess({kHostProgram, "send", "--module", "demo.crash", "--module-id", "x"}, "",
                   e2eChild(env), milliseconds(120000));
    const std::string& out = send.out;
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    EXPECT_EQ(send.exit_status, 0) << out << root.readLog();
    EXPECT_TRUE(Contains(out, "send: result 0 success; 1 sent: 1 returned 0, 0 did not")) << out;
    EXPECT_TRUE(Contains(out, "delivery: the record was delivered (the server acknowledged them)"))
        << out;
    // The engine delivers what it holds when the plug-in stops it, so the
    // record is stored by the time the command has ended.
    ASSERT_EQ(server.storedRecords(), 1u) << root.readLog();
    const nlohmann::json row = server.rows().front();
    EXPECT_EQ(row["schema_id"], "demo.crash");
    EXPECT_EQ(row["module_id"], "x");
    std::printf("one-shot send took %lld ms\n", static_cast<long long>(took.count()));

    // The next one-shot command finds the same machine identity.
    const ProcessResult getGuid =
        RunProcess({kHostProgram, "--json", "get-guid"}, "", e2eChild(env), milliseconds(120000));
    const std::string& guid = getGuid.out;
    EXPECT_EQ(getGuid.exit_status, 0) << guid;
    EXPECT_TRUE(Contains(guid, row["guid"].get<std::string>())) << guid;
}

// With the server down the record is accepted and kept, and the user is told
// so, with the engine's reason, instead of a plain success.
TEST(OneShot, SendWithTheServerDownSaysNotYetDeliveredAndWhy) {
    ProductRoot root;
    // Bound and never listening: every connection is refused, and no other
    // test can take the port meanwhile.
    const lxtest::RefusingPort refusing;
    ASSERT_NE(0, refusing.port());
    const int port = refusing.port();
    root.writeSettings(port, GeneralSettings(), "client.pem", 6);
    const ChildProcess::Env env = {{"LUMORANDIX_ROOT", root.root()}};
    const std::string refused = "connection refused 127.0.0.1:" + std::to_string(port);

    const ProcessResult text =
        RunProcess({kHostProgram, "--wait", "2", "send", "--module", "m", "--count", "2"}, "",
                   e2eChild(env), milliseconds(120000));
    EXPECT_EQ(text.exit_status, 3) << text.out << text.err;
    EXPECT_TRUE(Contains(text.out, "0 of 2 delivered, 2 not yet delivered")) << text.out;
    EXPECT_TRUE(Contains(
        text.out,
        "records 1-2: not yet delivered: waiting in the engine's spool; last delivery error: " +
            refused))
        << text.out;

    const ProcessResult json =
        RunProcess({kHostProgram, "--json", "--wait", "1", "send", "--module", "m"}, "",
                   e2eChild(env), milliseconds(120000));
    EXPECT_EQ(json.exit_status, 3) << json.out << json.err;
    const size_t at = json.out.find("{\"command\":\"send\"");
    ASSERT_NE(at, std::string::npos) << json.out;
    const nlohmann::json line =
        nlohmann::json::parse(json.out.substr(at, json.out.find('\n', at) - at));
    const nlohmann::json& record = line["delivery"]["records"].at(0);
    EXPECT_EQ(record["state"], "waiting_in_spool");
    EXPECT_EQ(record["not_yet_delivered"], true);
    EXPECT_EQ(record["last_error"], refused);
    EXPECT_EQ(line["delivery"]["earlier_pending"], 2) << "the first run's records go first";
}

}  // namespace
}  // namespace lxfb_e2e
