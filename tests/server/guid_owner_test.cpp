// A GUID belongs to the client certificate that first stored under it: the
// whole road, from the TLS handshake to the 403, the log line, the metric
// and the operator's command.
#include <string>

#include "server_fixture.h"

namespace lxfb_test {
namespace {

TEST_F(LxfbServerTest, AnotherCertificateCannotWriteUnderAMachinesGuid) {
    std::vector<std::string> args = MutualTlsArgs();
    args.insert(args.end(), {"--metrics-listen", "0"});
    RunningServer server(args);
    const CertFiles machine = ca_.IssueClient("machine", "machine-1");
    const CertFiles intruder = ca_.IssueClient("intruder", "intruder");
    PostOptions as_machine = Trusting();
    as_machine.client_cert_path = machine.cert;
    as_machine.client_key_path = machine.key;
    PostOptions as_intruder = Trusting();
    as_intruder.client_cert_path = intruder.cert;
    as_intruder.client_key_path = intruder.key;

    const PostResult first = Post(server.url(), BatchBody("victim", 1, {1, 2}), as_machine);
    ASSERT_EQ(first.status, 200) << first.body;
    // The intruder's sequences would otherwise make the machine's next
    // records look like duplicates.
    const PostResult forged = Post(server.url(), BatchBody("victim", 9, {3, 4, 5}), as_intruder);
    EXPECT_EQ(forged.status, 403) << forged.body;
    EXPECT_NE(forged.body.find("belongs to another client certificate"), std::string::npos)
        << forged.body;
    EXPECT_EQ(forged.body.find("machine-1"), std::string::npos) << "names the owner to a stranger";
    const PostResult next = Post(server.url(), BatchBody("victim", 2, {3}), as_machine);
    ASSERT_EQ(next.status, 200) << next.body;
    EXPECT_EQ(Ack(next).stored(), 1u);
    // The intruder's own machines are its own.
    EXPECT_EQ(Post(server.url(), BatchBody("own", 1, {1}), as_intruder).status, 200);
    EXPECT_EQ(server.Metric("lxfb_guid_owner_refusals_total"), 1);

    // The operator sees the owner and may release it (a certificate re-issued
    // under a new name); then the next writer owns the GUID.
    const ProcessResult shown = Tool({"guid-owner", "--guid", "victim", "--db", db_});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_NE(shown.out.find("owner=\"subject=CN=machine-1,O=Lumorandix Test; issuer="),
              std::string::npos)
        << shown.out;
    EXPECT_EQ(Tool({"guid-owner", "--guid", "victim", "--reset", "--db", db_}).exit_status, 0);
    EXPECT_EQ(Post(server.url(), BatchBody("victim", 10, {6}), as_intruder).status, 200);
    EXPECT_EQ(Post(server.url(), BatchBody("victim", 3, {7}), as_machine).status, 403);

    const ProcessResult stopped = server.Stop();
    // Logged with both identities.
    const size_t line = stopped.err.find("refused a batch for GUID victim");
    ASSERT_NE(line, std::string::npos) << stopped.err;
    const std::string text = stopped.err.substr(line, stopped.err.find('\n', line) - line);
    EXPECT_NE(text.find("CN=intruder"), std::string::npos) << text;
    EXPECT_NE(text.find("CN=machine-1"), std::string::npos) << text;
    EXPECT_EQ(DumpJson().size(), 5u);  // 1, 2, 3 of the machine, own/1, then 6
}

}  // namespace
}  // namespace lxfb_test
