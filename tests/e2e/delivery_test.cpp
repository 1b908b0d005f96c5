// Records on the whole road: obrix-host, the plug-in, the signed engine and
// lxfb-server, with mutual TLS.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "feedback_server.h"
#include "host_session.h"
#include "product_root.h"

namespace lxfb_e2e {
namespace {

std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += digits[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const ChildProcess::Env kQuickEngine = {{"LXFB_ENGINE_TEST_TIME_SCALE", "0.1"}};

TEST(Delivery, EveryRecordIsStoredOnceWithItsPropertiesBlobAndFile) {
    ProductRoot root;
    FeedbackServer server(root);
    root.writeSettings(server.port(), GeneralSettings().text("product_version", "5.1.0"));
    // Binary blob bytes, and a file whose content is read when the record is accepted.
    std::string blob("crash\0report\xff\x01", 14);
    writeFile(root.dir() + "/blob.bin", blob);
    const std::string attachment = "attached log\nsecond line\n";
    writeFile(root.dir() + "/attachment.log", attachment);

    constexpr int kRecords = 25;
    std::string guid;
    {
        HostSession host(root, kQuickEngine);
        nlohmann::json answer = host.command("get-guid");
        ASSERT_EQ(answer["result"], 0);
        guid = answer["output"]["guid"].get<std::string>();
        answer = host.command(
            "send --module scanner.crash --module-id mod-7 --module-version 7.2.1 --lang 1033"
            " --blob-file " +
            root.dir() + "/blob.bin --file-path " + root.dir() + "/attachment.log --count " +
            std::to_string(kRecords));
        ASSERT_EQ(answer["returned_0"], kRecords) << answer.dump();
        ASSERT_TRUE(server.waitForRecords(kRecords, milliseconds(60000)));
        EXPECT_EQ(host.finish(), 0);
    }

    const std::vector<nlohmann::json> rows = server.rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(kRecords));
    std::set<uint64_t> sequences;
    for (const nlohmann::json& row : rows) {
        SCOPED_TRACE(row.dump());
        sequences.insert(row["sequence"].get<uint64_t>());
        EXPECT_EQ(row["guid"], guid);
        EXPECT_EQ(row["schema_id"], "scanner.crash");
        EXPECT_EQ(row["module_id"], "mod-7");
        EXPECT_EQ(row["module_ver"], "7.2.1");
        EXPECT_EQ(row["prod_id"], "460");
        EXPECT_EQ(row["prod_ver"], "5.1.0");
        EXPECT_EQ(row["prod_platform"], "4865");
        EXPECT_EQ(row["prod_lang_code"], "1033");
        EXPECT_EQ(row["os_name"], "Mac OS");
        EXPECT_FALSE(row["os_ver"].get<std::string>().empty());
        EXPECT_EQ(row["blob"], base64(blob));
        EXPECT_EQ(row["file_name"], "attachment.log");
        EXPECT_EQ(row["file_content"], base64(attachment));
        EXPECT_NE(row["client_subject"].get<std::string>().find("CN=demo-client"),
                  std::string::npos);
    }
    EXPECT_EQ(sequences.size(), static_cast<size_t>(kRecords)) << "a record was stored twice";
}

TEST(Delivery, ServerRefusesAClientCertificateOfAnotherAuthority) {
    ProductRoot root;
    FeedbackServer server(root);
    root.writeSettings(server.port(), GeneralSettings(), "other-client.pem");
    HostSession host(root, kQuickEngine);
    ASSERT_EQ(host.send(10), 10);
    // The handshake fails, the engine keeps the batch and says so.
    ASSERT_TRUE(root.waitForLog("not delivered", 2, milliseconds(60000)));
    EXPECT_EQ(server.storedRecords(), 0u);

    // With the right certificate the kept records go through.
    nlohmann::json answer = host.command("set-server 127.0.0.1 " + std::to_string(server.port()) +
                                         " " + root.pki("client.pem"));
    ASSERT_EQ(answer["result"], 0) << answer.dump();
    ASSERT_TRUE(server.waitForRecords(10, milliseconds(60000)));
    EXPECT_EQ(host.finish(), 0);
    EXPECT_EQ(server.rows().size(), 10u);
}

}  // namespace
}  // namespace lxfb_e2e
