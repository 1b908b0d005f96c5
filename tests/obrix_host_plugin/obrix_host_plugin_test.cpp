// obrix-host run as a program against the shipped plug-in. Every run starts
// the plug-in in a temporary product root whose engine is the recording
// engine, so a test reads what the plug-in asked of the engine and scripts
// the engine's answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RecordingJournal.h"
#include "TestProductRoot.h"
#include "tool_test_helpers.h"
#include "lxfbeng.h"

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using lxfb_test::ChildProcess;
using lxfb_test::Lines;
using lxfb_test::ProcessResult;
using lxfbtest::callsTo;
using lxfbtest::EngineCall;
using lxfbtest::EngineScript;
using lxfbtest::Journal;
using lxfbtest::PlistDict;
using lxfbtest::readFile;
using lxfbtest::writeFile;

// Runs the obrix-host program as a child process and compares its exit status and output with the
// calls the recording engine wrote to its journal. A PluginRoot prepares the temporary product
// root and the engine's script, and passes their places to the child through the environment.
// Helpers turn the journal's raw bytes back into proxy blocks and sent records. Settings, queued
// records and dead letters stay in the root between runs, so the order of runs within a test
// matters, and the journal is cleared where one run's calls must stand alone.
const std::string kHost = OBRIX_HOST_PATH;
const std::string kPlugin = FEEDBACK_PLUGIN_PATH;
const std::string kGuid = "0f1e2d3c-4b5a-4978-8796-a5b4c3d2e1f0";
// Location within a product root; the test that empties the file passes it through the root's
// path() and does not open it as it stands.
const char kGuidFile[] = "/Library/Application Support/Lumorandix/common/lib/LXFBE/guid";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Asserts that `parts` occur in `text` in this order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        // The search goes on behind the previous match, so a text listed three times, as "send:
        // result 0" is in the shell test, must really occur three times.
        const size_t at = text.find(part, from);
        if (at == std::string::npos) {
            // Records a failure without ending the calling test, whose later checks still run.
            // Stopping at the first missing part avoids follow-up failures, since the later
            // positions would mean nothing.
            ADD_FAILURE() << "missing \"" << part << "\" (in this order) in\n" << text;
            return;
        }
        from = at + part.size();
    }
}

// Notification codes of the text output, in order; 1236 (proxy changed) is
// left out because the start-up's proxy application raises it at a moment
// of its own.
std::vector<int> NotificationCodes(const std::string& out) {
    std::vector<int> codes;
    for (const std::string& line : Lines(out)) {
        const size_t at = line.find("] notification ");
        if (at == std::string::npos) continue;
        // 15 is the length of "] notification ". std::stoi reads the digits and stops at the blank
        // before the name, so "1213 (feedback working)" gives 1213.
        const int code = std::stoi(line.substr(at + 15));
        if (code != 1236) codes.push_back(code);
    }
    return codes;
}

// Engine properties are texts handed over with their terminating NUL.
std::string WithNul(const std::string& text) { return text + '\0'; }

// A product root with feedback server settings, a client certificate, the
// recording engine installed with the signature check off, and an engine
// that makes kGuid.
class PluginRoot {
public:
    // Leaves a root in which a plain run succeeds, so a test has to change only what it is about.
    // The settings name the certificate by its path, which is why the file is written along with
    // them.
    PluginRoot() {
        writeFile(certificate(), "-----BEGIN CERTIFICATE-----\nfirst\n-----END CERTIFICATE-----\n");
        root.writeFeedbackConf(PlistDict()
                                   .set("fbe_server_host", "feedback.example")
                                   .set("fbe_port", 443)
                                   .set("fbe_cert", certificate()));
        root.writeUncheckedServiceConf();
        root.installEngine(lxfbtest::recordingEnginePath());
        script(EngineScript());
    }

    std::string file(const std::string& name) const { return root.root() + "/" + name; }
    std::string certificate() const { return file("client.pem"); }
    // Reads the file afresh on each call, so a test sees what the latest run saved.
    std::string settings() const { return readFile(root.confDir() + "/LxFeedBack.conf.plist"); }
    // Adds kGuid to whatever script comes in, so a test that scripts a refusal still gets the
    // known GUID without naming it.
    void script(EngineScript script) const { root.setScript(script.guid(kGuid)); }

    ChildProcess::Env env(const ChildProcess::Env& extra = {}) const {
        ChildProcess::Env env = {{"LUMORANDIX_ROOT", root.root()},
                                 {"LXFB_REC_JOURNAL", root.journalPath()},
                                 {"LXFB_REC_SCRIPT", root.scriptPath()}};
        // Applied after the defaults, so an entry in extra replaces a default of the same name.
        for (const auto& [name, value] : extra) env[name] = value;
        return env;
    }

    // Puts the plug-in option ahead of the given arguments and feeds input to the child's standard
    // input. The call returns when the run is over, so the journal and the settings can be read
    // right afterwards; a hanging run is limited to 120 seconds.
    ProcessResult host(const std::vector<std::string>& args, const std::string& input = {},
                       const ChildProcess::Env& extra = {}) const {
        std::vector<std::string> command = {kHost, "--plugin", kPlugin};
        command.insert(command.end(), args.begin(), args.end());
        return lxfb_test::RunProcess(command, input, env(extra), 120s);
    }

    lxfbtest::TestProductRoot root;
};

// What one LX_FB_setCtxOpt block said, in comparable form.
struct ProxySeen {
    int type;
    std::string host;
    int port;
    std::string user;
    std::string password;
    // Lets std::find look for a whole block. A field added to the struct belongs here and in
    // Describe too, or a difference in it would go unnoticed or unexplained.
    bool operator==(const ProxySeen& o) const {
        return type == o.type && host == o.host && port == o.port && user == o.user &&
               password == o.password;
    }
};

std::string Describe(const std::vector<ProxySeen>& blocks) {
    std::string text;
    for (const ProxySeen& b : blocks)
        text += "  type " + std::to_string(b.type) + " " + b.host + ":" + std::to_string(b.port) +
                " user \"" + b.user + "\" password \"" + b.password + "\"\n";
    return text;
}

// Raw values of one context option in the order the engine received them; an option set again
// appears again.
std::vector<std::string> OptionValues(const Journal& journal, int option) {
    std::vector<std::string> values;
    for (const EngineCall& call : callsTo(journal, "LX_FB_setCtxOpt"))
        if (call.number("opt") == option) values.push_back(call.bytes("value"));
    return values;
}

// Rebuilds a structure from journal bytes, so Block must be a plain structure that can be copied
// bytewise. A wrong size is reported but does not stop the test; the smaller of the two sizes is
// copied, and what is missing stays zero.
template <typename Block>
Block AsBlock(const std::string& bytes) {
    Block block{};
    EXPECT_EQ(bytes.size(), sizeof block);
    std::memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof block));
    return block;
}

// The text fields become std::string here, which ends them at their first NUL, so padding behind
// the text does not disturb the comparison.
std::vector<ProxySeen> ProxyBlocks(const Journal& journal) {
    std::vector<ProxySeen> blocks;
    for (const std::string& bytes : OptionValues(journal, LX_FB_CTX_OPT_PROXY_INFO)) {
        const auto block = AsBlock<LX_FB_PROXY_INFO>(bytes);
        blocks.push_back({block.type, block.host, block.port, block.user, block.password});
    }
    return blocks;
}

// The service start-up applies the settings on a thread of its own while
// the command runs, so the command's block need not be the last one.
void ExpectProxyBlock(const Journal& journal, const ProxySeen& expected) {
    const std::vector<ProxySeen> blocks = ProxyBlocks(journal);
    // The failure message lists the blocks that were seen, as a near miss such as a wrong port is
    // hard to find otherwise.
    EXPECT_TRUE(std::find(blocks.begin(), blocks.end(), expected) != blocks.end())
        << "expected " << Describe({expected}) << "among\n"
        << Describe(blocks);
}

// One record as the engine was asked to send it.
struct SentRecord {
    std::map<long long, std::string> properties;  // by property number
    std::map<long long, std::string> data;        // by data kind
};

// Replays the journal: properties and data gather under their handle, and a send copies what the
// handle holds at that moment. Destroying a handle forgets it, so a reused number starts empty.
// The engine's answer is not looked at, so a refused send counts as well, and a property set twice
// keeps its last value.
std::vector<SentRecord> SentRecords(const Journal& journal) {
    std::map<long long, SentRecord> open;  // by handle
    std::vector<SentRecord> sent;
    for (const EngineCall& call : journal) {
        const long long handle = call.number("handle");
        if (call.function == "LX_FB_setHandleProp")
            open[handle].properties[call.number("prop")] = call.bytes("value");
        else if (call.function == "LX_FB_addFbData")
            open[handle].data[call.number("kind")] = call.bytes("value");
        else if (call.function == "LX_FB_sendFbData") sent.push_back(open[handle]);
        else if (call.function == "LX_FB_destroyHandle") open.erase(handle);
    }
    return sent;
}

class ObrixHostPluginTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture object for each test, so tests do not share a root, while the
    // runs inside one test do.
    PluginRoot root_;
};

// One chain of separate program runs over the same root. The language code 1041 given to
// set-server, for example, is read back by get-server and turns up again in the records of the
// later send, which shows that it was saved and loaded by another process.
TEST_F(ObrixHostPluginTest, EachSubcommandOnceAgainstTheRecordingEngine) {
    const std::string certificate = root_.file("second.pem");
    writeFile(certificate, "-----BEGIN CERTIFICATE-----\nsecond\n-----END CERTIFICATE-----\n");
    // The length is needed because the first byte is NUL; without it the string would end up
    // empty. The bytes are also no valid text, so a blob treated as text on its way would show.
    const std::string blob("\x00\x01\xfe\xff", 4);
    writeFile(root_.file("blob"), blob);
    // The file ends in a newline, but the proxy block is expected to hold "key pass" without it:
    // the line end is not part of the password.
    writeFile(root_.file("keychain-password"), "key pass\n");

    struct Case {
        std::vector<std::string> args;
        std::string input;
        ChildProcess::Env env;
        std::vector<std::string> in_output;
        // Receives the calls of its own run, as the loop clears the journal before each one. Rows
        // without anything to check there pass nullptr.
        std::function<void(const Journal&)> check;
        // Last and with a default, so rows may leave it out; the send while feedback is disabled
        // is the one that gives another value.
        int exit_status = 0;
    };
    // In order: the settings each run leaves in the root are the next one's.
    const Case cases[] = {
        {{"table"},
         "",
         {},
         {"table: result 0 success", "  0x102      258      set debug level",
          "  0x20096    131222   refresh keychain", "  0x20007    131079   get guid"},
         [](const Journal& journal) { EXPECT_TRUE(SentRecords(journal).empty()); }},
        {{"debug-level", "5"}, "", {}, {"debug-level: result 0 success"}, nullptr},
        {{"set-server", "fb.test", "8443", certificate, "--lang", "1041"},
         "",
         {},
         {"set-server: result 0 success"},
         [&](const Journal& journal) {
             // One matching block is enough: the run starts with the previous settings and may
             // hand the engine the old server before the command changes it.
             bool applied = false;
             for (const std::string& bytes : OptionValues(journal, LX_FB_CTX_OPT_FBS_INFO)) {
                 const auto server = AsBlock<LX_FB_FBS_INFO>(bytes);
                 applied =
                     applied || (std::string(server.host) == "fb.test" && server.port == 8443);
             }
             EXPECT_TRUE(applied);
             // The engine is given the certificate's contents, not its path, hence the comparison
             // with the file's text.
             const auto certificates = OptionValues(journal, LX_FB_CTX_OPT_CLIENT_CERT);
             EXPECT_TRUE(std::find(certificates.begin(), certificates.end(),
                                   readFile(certificate)) != certificates.end());
             EXPECT_TRUE(Contains(root_.settings(), "fb.test"));
         }},
        {{"get-server"},
         "",
         {},
         {"get-server: result 0 success", "  fbe_server_host: fb.test", "  fbe_port: 8443",
          "  fbe_cert: " + certificate, "  product_lang_code: 1041"},
         nullptr},
        // The system proxy (from the environment) serves http:// for the
        // server on port 8443, so the plain-HTTP keychain entry (protocol 0)
        // lends it its credentials.
        {{"refresh-keychain", "--protocol", "0", "--server-addr", "k.test", "--port", "8080",
          "--user-name", "key-user", "--password-file", root_.file("keychain-password")},
         "",
         {{"http_proxy", "http://k.test:8080"}, {"no_proxy", ""}},
         {"refresh-keychain: result 0 success"},
         [](const Journal& journal) {
             // Protocol 0 on the command line arrives as the HTTP type; the address comes from the
             // environment's proxy and the credentials from the keychain entry with the same host
             // and port.
             ExpectProxyBlock(journal, {LX_FB_PROXY_HTTP, "k.test", 8080, "key-user", "key pass"});
         }},
        {{"set-proxy", "--use-sys-proxy", "false", "--use-proxy", "true", "--protocol", "1",
          "--server-addr", "proxy.test", "--port", "3128", "--need-password", "true", "--user-name",
          "proxy-user", "--password-stdin"},
         "stdin pass\n",
         {},
         {"set-proxy: result 0 success"},
         [](const Journal& journal) {
             // Protocol 1 arrives as the SOCKS4 type. The password came through standard input,
             // again without its newline.
             ExpectProxyBlock(journal,
                              {LX_FB_PROXY_SOCKS4, "proxy.test", 3128, "proxy-user", "stdin pass"});
         }},
        {{"get-proxy"},
         "",
         {},
         {"get-proxy: result 0 success", "  use_sys_proxy: false", "  use_proxy: true",
          "  protocol: 1", "  server_addr: proxy.test", "  port: 3128", "  need_password: true",
          "  user_name: proxy-user", "  password: stdin pass"},
         [&](const Journal&) {
             // The proxy's address is readable in the settings file, the user name and password
             // are not. Since this run, a process of its own, printed both, they survive between
             // runs by some other means than plain text in that file.
             const std::string settings = root_.settings();
             EXPECT_TRUE(Contains(settings, "proxy.test"));
             EXPECT_FALSE(Contains(settings, "proxy-user"));
             EXPECT_FALSE(Contains(settings, "stdin pass"));
         }},
        {{"send", "--module", "scanner", "--module-id", "m-1", "--module-version", "2.0", "--lang",
          "en", "--blob-file", root_.file("blob"), "--file-path", "/var/report.txt", "--count",
          "3"},
         "",
         {},
         {"notification 1213 (feedback working)",
          "send: result 0 success; 3 sent: 3 returned 0, 0 did not"},
         [&](const Journal& journal) {
             const std::vector<SentRecord> records = SentRecords(journal);
             // Fatal because the checks below rely on the records; inside a lambda it leaves only
             // the lambda, and the loop over the cases goes on.
             ASSERT_EQ(records.size(), 3u);
             for (const SentRecord& record : records) {
                 // The lookups use at(), which throws for a property that was not set, so a
                 // missing one fails the test instead of comparing as empty.
                 const auto& p = record.properties;
                 EXPECT_EQ(p.at(LX_FB_HANDLE_PROP_SCHEMA_ID), WithNul("scanner"));
                 EXPECT_EQ(p.at(LX_FB_HANDLE_PROP_MODULE_ID), WithNul("m-1"));
                 EXPECT_EQ(p.at(LX_FB_HANDLE_PROP_MODULE_VER), WithNul("2.0"));
                 // The server's language code set above wins over the record's.
                 EXPECT_EQ(p.at(LX_FB_HANDLE_PROP_PROD_LANG_CODE), WithNul("1041"));
                 EXPECT_EQ(p.at(LX_FB_HANDLE_PROP_PROD_PLATFORM), WithNul("4865"));
                 EXPECT_EQ(p.at(LX_FB_HANDLE_PROP_OS_NAME), WithNul("Mac OS"));
                 // The blob is compared as raw bytes without an added NUL, unlike the file path,
                 // which is handed over as a text.
                 EXPECT_EQ(record.data.at(LX_FB_DATA_BLOB_DONE), blob);
                 EXPECT_EQ(record.data.at(LX_FB_DATA_FPATH), WithNul("/var/report.txt"));
             }
         }},
        {{"disable"}, "", {}, {"disable: result 0 success"}, nullptr},
        {{"send", "--module", "while-disabled"},
         "",
         {},
         {"send: result 0 success; 1 sent: 1 returned 0, 0 did not",
          "record 1: not sent: feedback is switched off"},
         [](const Journal& journal) {
             // With feedback off the plug-in answers 0 but does not even create a handle. The
             // command still exits with 1, because its record was not sent.
             EXPECT_TRUE(callsTo(journal, "LX_FB_createHandle").empty());
         },
         1},
        {{"enable"}, "", {}, {"enable: result 0 success"}, nullptr},
        {{"send", "--module", "enabled-again"},
         "",
         {},
         {"send: result 0 success; 1 sent: 1 returned 0, 0 did not"},
         [](const Journal& journal) {
             // A single record shows that the one sent while feedback was off was not kept and
             // delivered after enabling.
             const std::vector<SentRecord> records = SentRecords(journal);
             ASSERT_EQ(records.size(), 1u);
             EXPECT_EQ(records[0].properties.at(LX_FB_HANDLE_PROP_SCHEMA_ID),
                       WithNul("enabled-again"));
         }},
        {{"get-guid"},
         "",
         {},
         {"get-guid: result 0 success", "  guid: " + kGuid},
         [](const Journal& journal) {
             EXPECT_TRUE(callsTo(journal, "LX_FB_genGuid").empty()) << "the GUID file is reused";
         }},
        {{"clear-proxy-cache"}, "", {}, {"clear-proxy-cache: result 0 success"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // Leaves the engine's calls of this run alone in the journal; earlier runs would otherwise
        // satisfy checks such as the one for the applied server.
        root_.root.clearJournal();
        const ProcessResult result = root_.host(c.args, c.input, c.env);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
        for (const std::string& part : c.in_output)
            EXPECT_TRUE(Contains(result.out, part)) << "missing \"" << part << "\" in\n"
                                                    << result.out;
        const Journal journal = root_.root.journal();
        // Fatal, since back() on an empty journal would be undefined.
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back().function, "LX_FB_uninitEng") << "finalized on exit";
        if (c.check) c.check(journal);
    }
}

TEST_F(ObrixHostPluginTest, ShellRunsAScriptAgainstOneInitializedPlugin) {
    // The script also covers what the shell must pass over or unpack: a comment line, an empty
    // line and a quoted argument.
    const std::string script =
        "# one plug-in for the whole script\n"
        "set-server fb.test 8443 '" +
        root_.certificate() +
        "' --lang 2052\n"
        "send --module first\n"
        "\n"
        "disable\n"
        "send --module while-disabled\n"
        "enable\n"
        "sleep 0.2\n"
        "send --module second\n"
        "get-server\n"
        "get-guid\n";
    const ProcessResult result = root_.host({"shell"}, script);
    // Unlike the one-shot send while disabled, which exits with 1, the shell exits with 0 here, as
    // the commands themselves returned 0.
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    ExpectInOrder(result.out,
                  {"set-server: result 0", "send: result 0", "disable: result 0", "send: result 0",
                   "enable: result 0", "send: result 0", "get-server: result 0",
                   "  product_lang_code: 2052", "get-guid: result 0", "  guid: " + kGuid});

    const Journal journal = root_.root.journal();
    // One call each proves that the commands share one started engine; the same commands as
    // separate runs would start it again each time.
    for (const char* once : {"LX_FB_initEng", "LX_FB_startService", "LX_FB_stopService"})
        EXPECT_EQ(callsTo(journal, once).size(), 1u) << once;
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().function, "LX_FB_uninitEng");
    const std::vector<SentRecord> records = SentRecords(journal);
    // Three sends ran, but the one between disable and enable must not reach the engine.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].properties.at(LX_FB_HANDLE_PROP_SCHEMA_ID), WithNul("first"));
    EXPECT_EQ(records[1].properties.at(LX_FB_HANDLE_PROP_SCHEMA_ID), WithNul("second"));
    for (const SentRecord& record : records)
        EXPECT_EQ(record.properties.at(LX_FB_HANDLE_PROP_PROD_LANG_CODE), WithNul("2052"));
}

TEST_F(ObrixHostPluginTest, JsonOutputParsesBack) {
    const ProcessResult result =
        root_.host({"--json", "shell"},
                   "get-server\nsend --module m --count 2\nget-guid\nset-proxy --use-proxy true\n");
    // The last command is refused on purpose, and one refused command is enough to give the whole
    // shell run a status of 1.
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    std::vector<Json> commands;
    std::vector<Json> notifications;
    // Each output line has to be a complete JSON document. Notifications arrive at moments of
    // their own between the answers, so the lines are sorted into two lists before anything is
    // counted by position.
    for (const std::string& line : Lines(result.out)) {
        const Json json = Json::parse(line);  // a line that is no JSON throws and fails the test
        (json.contains("notification") ? notifications : commands).push_back(json);
    }
    ASSERT_EQ(commands.size(), 4u) << result.out;

    EXPECT_EQ(commands[0]["command"], "get-server");
    EXPECT_EQ(commands[0]["id"], 0x20001);
    EXPECT_EQ(commands[0]["result"], 0);
    // All four fields, the language code 0 although the settings have none.
    EXPECT_EQ(commands[0]["output"], Json({{"fbe_server_host", "feedback.example"},
                                           {"fbe_port", 443},
                                           {"fbe_cert", root_.certificate()},
                                           {"product_lang_code", 0}}));

    EXPECT_EQ(commands[1]["command"], "send");
    EXPECT_EQ(commands[1]["result"], 0);
    EXPECT_EQ(commands[1]["sent"], 2);
    EXPECT_EQ(commands[1]["returned_0"], 2);
    EXPECT_EQ(commands[1]["not_0"], 0);
    // Counts per result code, with the code as a text key because JSON object keys are strings.
    EXPECT_EQ(commands[1]["results"], Json({{"0", 2}}));

    EXPECT_EQ(commands[2]["output"], Json({{"guid", kGuid}}));

    // A proxy without a host is refused before the engine sees it.
    EXPECT_EQ(commands[3]["command"], "set-proxy");
    // Refused as a bad parameter, so the answer carries no output, and the journal shows no second
    // proxy block.
    EXPECT_EQ(commands[3]["result"], 20002);
    EXPECT_FALSE(commands[3].contains("output"));
    EXPECT_EQ(OptionValues(root_.root.journal(), LX_FB_CTX_OPT_PROXY_INFO).size(), 1u)
        << "only the start-up's";

    // Searched for instead of taken by position, because other notifications may come before it.
    const auto working = std::find_if(notifications.begin(), notifications.end(),
                                      [](const Json& n) { return n["notification"] == 1213; });
    ASSERT_TRUE(working != notifications.end()) << result.out;
    // The JSON form splits code and name into fields of their own, where the text form prints
    // "1213 (feedback working)".
    EXPECT_EQ((*working)["name"], "feedback working");
    EXPECT_TRUE((*working)["time"].is_string());
}

TEST_F(ObrixHostPluginTest, RefusedSendExitsWithOneAndFailingThenWorkingIsNotified) {
    // Refuses the second call alone. The first send brings 1213, the refusal 1212, and the next
    // call that succeeds 1213 again.
    root_.script(EngineScript().refuse("LX_FB_sendFbData", "nth=2"));
    const ProcessResult result =
        root_.host({"shell"}, "send --module a\nsend --module b\nsend --module c\n");
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    // The refused record is queued; whichever of the third send and the
    // monitor's retry reaches the engine first reports it working again.
    EXPECT_EQ(NotificationCodes(result.out), std::vector<int>({1213, 1212, 1213})) << result.out;
    // Looks at the order of notifications and answers for the first two sends; where the last 1213
    // falls is left out, as either the third send or the retry may cause it.
    ExpectInOrder(result.out, {"notification 1213 (feedback working)", "send: result 0 success",
                               "notification 1212 (feedback failing)",
                               "send: result -1 invalid argument; 1 sent: 0 returned 0, 1 did not "
                               "(-1 invalid argument x1)",
                               "send: result 0 success"});
}

// Tells the three statuses apart: 0 when the results are 0, 1 when the plug-in was started but
// something was refused, and 2 when the run ended before the engine was used.
TEST_F(ObrixHostPluginTest, ExitStatuses) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after the program
        // Runs after the root is complete and before the program starts, so it can spoil one thing
        // at a time; nullptr leaves the root as it is.
        std::function<void(const PluginRoot&)> prepare;
        int exit_status;
        std::string in_output;  // standard output or error
    };
    const Case cases[] = {
        {"every result 0",
         {"--plugin", kPlugin, "get-guid"},
         nullptr,
         0,
         "get-guid: result 0 success"},
        {"an engine refusal",
         {"--plugin", kPlugin, "send", "--module", "m"},
         [](const PluginRoot& root) {
             // Answers 7, a code without a name, to show that the engine's number is passed on as
             // it is and worded as unknown.
             root.script(EngineScript().refuse("LX_FB_createHandle", "", 7));
         },
         1,
         "send: result 7 unknown result"},
        {"a refused level",
         {"--plugin", kPlugin, "debug-level", "8"},
         nullptr,
         1,
         "debug-level: result 20002 bad parameter"},
        {"an empty GUID",
         {"--plugin", kPlugin, "get-guid"},
         [](const PluginRoot& root) { writeFile(root.root.path(kGuidFile), ""); },
         1,
         "get-guid: result 20000 nothing to return"},
        {"no GUID can be made",
         {"--plugin", kPlugin, "get-guid"},
         [](const PluginRoot& root) { root.script(EngineScript().refuse("LX_FB_genGuid")); },
         1,
         "initialize: result"},
        {"a usage error",
         {"--plugin", kPlugin, "set-server", "fb.test"},
         nullptr,
         2,
         "expects HOST PORT CERT"},
        {"a plug-in that is missing",
         {"--plugin", "/nonexistent/libfeedback.so", "get-guid"},
         nullptr,
         2,
         "cannot load /nonexistent/libfeedback.so"},
        {"a library that is no plug-in",
         {"--plugin", lxfbtest::recordingEnginePath(), "get-guid"},
         nullptr,
         2,
         "missing export LxPluginGetId"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A root per row, so that an emptied GUID file or a scripted refusal does not reach the
        // next row.
        PluginRoot root;
        if (c.prepare) c.prepare(root);
        // Built by hand instead of through host(), because some rows name a different library as
        // the plug-in.
        std::vector<std::string> command = {kHost};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const ProcessResult result = lxfb_test::RunProcess(command, "", root.env(), 120s);
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
        EXPECT_TRUE(Contains(result.out + result.err, c.in_output)) << result.out << result.err;
        // Usage errors and unusable plug-ins end the run before any start-up.
        EXPECT_EQ(root.root.journal().empty(), c.exit_status == 2);
    }
}

// A save that fails answers 20001, and obrix-host names it from that code
// as a settings file not saved, never as an engine refusal of settings it
// claims were saved.
TEST_F(ObrixHostPluginTest, ASettingsFileThatCannotBeWrittenIsNamedAsSuch) {
    // A settings folder anybody may write: it still loads, but the plug-in
    // never writes its settings there, so every save fails (-3 in the store).
    const std::string conf = root_.root.confDir();
    ASSERT_EQ(chmod(conf.c_str(), 0777), 0);
    // Taken before the runs, to prove at the end that none of the failed saves changed the file.
    const std::string before = root_.settings();
    const struct {
        std::vector<std::string> args;
        // The name the plug-in's error line starts with, which differs from the subcommand's name.
        const char* function;
    } cases[] = {
        {{"set-server", "fb.test", "8443", root_.certificate()}, "setFbeServer"},
        {{"set-proxy", "--use-proxy", "true", "--server-addr", "proxy.test", "--port", "3128"},
         "setFbeProxy"},
        {{"disable"}, "disableFB"},
    };
    // Runs each command twice, once for the text and once for the JSON form. That works because a
    // failed save leaves the file as it was, so the second run starts from the same settings.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const ProcessResult text = root_.host(c.args);
        EXPECT_EQ(text.exit_status, 1) << text.out << text.err;
        EXPECT_TRUE(Contains(text.out, c.args.front() +
                                           ": result 20001 settings not saved: the plug-in "
                                           "could not write its settings file"))
            << text.out;
        EXPECT_TRUE(Contains(text.out, std::string("  plug-in: ERROR ") + c.function +
                                           " cannot save the settings to " + conf +
                                           "/LxFeedBack.conf.plist, error -3"))
            << text.out;
        EXPECT_TRUE(Contains(text.out, "  plug-in: ERROR LxConfig refuses " + conf +
                                           "/LxFeedBack.conf.plist: folder " + conf +
                                           " is writable by group or others"))
            << text.out;
        // A warning would say that the settings were saved and the engine refused them, which is
        // not what happened here.
        EXPECT_FALSE(Contains(text.out, "warning")) << text.out;

        std::vector<std::string> json_args = {"--json"};
        json_args.insert(json_args.end(), c.args.begin(), c.args.end());
        // Stays null if no answer line is found, and then the comparison of the result below
        // fails.
        Json line;
        for (const std::string& text : Lines(root_.host(json_args).out)) {
            const Json parsed = Json::parse(text);
            // Notification lines have no "command" field; value() gives an empty text for them, so
            // they are passed over.
            if (parsed.value("command", "") == c.args.front()) line = parsed;
        }
        EXPECT_EQ(line["result"], 20001);
        EXPECT_EQ(line["name"], "settings not saved");
        EXPECT_FALSE(line.contains("warning"));
    }
    EXPECT_EQ(root_.settings(), before);
}

// Opens the writing end of a FIFO once its reader has opened it.
int OpenFifoForWriting(const std::string& path, std::chrono::seconds timeout) {
    // A fixed point in time, so the pauses between the attempts do not add to the timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Without O_NONBLOCK the call would block until a reader comes, however long that takes.
        // With it, opening a FIFO for writing fails with ENXIO as long as nobody reads.
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Waits on only for ENXIO. Another error is returned at once, and so is the last failure
        // at the deadline; in both cases the caller gets a negative descriptor.
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return fd;
        std::this_thread::sleep_for(10ms);
    }
}

TEST_F(ObrixHostPluginTest, PasswordReachesTheEngineButNeverTheProcessArguments) {
    const std::string password = "fifo-secret-7d41";
    // A FIFO holds the tool in the middle of reading its password file while
    // its arguments are looked at.
    const std::string fifo = root_.file("password-fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // Started without waiting, as the test has to act while the tool is running.
    ChildProcess host(
        {kHost, "--plugin", kPlugin, "set-proxy", "--use-sys-proxy", "false", "--use-proxy", "true",
         "--server-addr", "proxy.test", "--port", "3128", "--need-password", "true", "--user-name",
         "fifo-user", "--password-file", fifo},
        root_.env());
    // Success means that the tool has the other end open and has therefore reached its password
    // file. From here on, it cannot see the end of the file until this descriptor is closed.
    lx::UniqueFd writer(OpenFifoForWriting(fifo, 60s));
    ASSERT_GE(writer.get(), 0) << "the tool never opened its password file";
    ASSERT_EQ(write(writer.get(), password.data(), password.size()),
              static_cast<ssize_t>(password.size()));

    const std::string proc = "/proc/" + std::to_string(host.pid());
    const std::string arguments = readFile(proc + "/cmdline");
    // Makes the next check meaningful: if the arguments could not be read, the text would be empty
    // and the password trivially absent.
    EXPECT_TRUE(Contains(arguments, "--password-file")) << "the running tool's own arguments";
    EXPECT_FALSE(Contains(arguments, password));
    EXPECT_FALSE(Contains(readFile(proc + "/environ"), password));

    // Must come before the wait: the password has no newline, so closing the FIFO is what tells
    // the tool that it is complete.
    writer.reset();
    const ProcessResult result = host.Wait(120s);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "set-proxy: result 0 success")) << result.out;
    EXPECT_FALSE(Contains(result.out + result.err, password));
    // No protocol was given, so the HTTP type is the default. This check also proves that the
    // password was really used, not merely kept out of sight.
    ExpectProxyBlock(root_.root.journal(),
                     {LX_FB_PROXY_HTTP, "proxy.test", 3128, "fifo-user", password});
    EXPECT_FALSE(Contains(root_.settings(), password));
}

}  // namespace

namespace {

// A record whose attached file is gone ends in the dead letters; obrix-host
// shows it with its reason and puts it back into the retry queue with one
// command, and the next start sends it again.
TEST(ObrixHostDeadLetters, AreShownWithTheirReasonAndPutBack) {
    PluginRoot root;
    // The refusal is not limited to one call, so the retries fail like the first attempt until the
    // record is given up; calls with another kind go through.
    root.script(EngineScript().refuse("LX_FB_addFbData", "kind=4", -11));
    // A path that is not created yet. The reason shown later is about this file, and the file is
    // written only before the last start.
    const std::string gone = root.file("report-that-is-gone");
    // The wait gives the monitor time to retry within this run; three refusals are needed before
    // the record becomes a dead letter.
    const ProcessResult sent =
        root.host({"--wait", "20", "send", "--module", "lost", "--file-path", gone});
    EXPECT_TRUE(Contains(sent.out + sent.err, "send")) << sent.out << sent.err;

    const ProcessResult shown = root.host({"dead-letters"});
    EXPECT_EQ(shown.exit_status, 0) << shown.err;
    EXPECT_TRUE(Contains(shown.out,
                         "dead-letters: 1 in " + root.root.engineDir() + "/workdir/dead-letters"))
        << shown.out;
    EXPECT_TRUE(Contains(shown.out, "  lost: attached file " + gone +
                                        " missing or unreadable (refused 3 times, last -11 "))
        << shown.out;
    // The output is parsed as a whole, so this command must print one JSON document and nothing
    // beside it.
    const Json json = Json::parse(root.host({"--json", "dead-letters"}).out);
    EXPECT_EQ(json["count"], 1);
    EXPECT_EQ(json["letters"][0]["module"], "lost");
    EXPECT_EQ(json["letters"][0]["status"], -11);

    // Moves the record from the dead letters back to the retry queue. The count of 0 right after
    // it shows that it is moved, not copied.
    const ProcessResult requeued = root.host({"dead-letters", "--requeue"});
    EXPECT_EQ(requeued.exit_status, 0) << requeued.err;
    EXPECT_TRUE(Contains(requeued.out, "1 put back")) << requeued.out;
    EXPECT_TRUE(Contains(root.host({"dead-letters"}).out, "dead-letters: 0 in ")) << "none left";

    // The next start tries it again, this time with the file there.
    writeFile(gone, "report");
    // Lifts the refusal before the next start, which would otherwise refuse the record again.
    root.script(EngineScript());
    // The refused attempts carried the same path, so without clearing they would pass for the new
    // one.
    root.root.clearJournal();
    // A send waits for the retry queue, where the record went first.
    root.host({"--wait", "20", "send", "--module", "next"});
    bool resent = false;
    // The lost record is recognised by its file path with the terminating NUL. The record sent in
    // this run has no file, so it cannot be mistaken for it.
    for (const auto& call : lxfbtest::callsTo(root.root.journal(), "LX_FB_addFbData"))
        resent = resent || call.bytes("value") == gone + std::string(1, '\0');
    EXPECT_TRUE(resent);
}

}  // namespace

namespace {

// A product root this user may read but not write, as the installed layout
// is for an ordinary user: initialize names each place and the right that
// is missing, where the user sees it even with no log to write to.
TEST(ObrixHostPermissions, AFailedInitializeNamesTheRightThatIsMissing) {
    // Switching to another user takes root rights and the setpriv program; where either is missing
    // the test is skipped, not failed.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv";
    PluginRoot root;
    // Leaves no GUID file for the run to reuse. The result is ignored, since it does not matter
    // whether there was one.
    std::remove((root.root.engineDir() + "/guid").c_str());
    // Everyone may read and search the root; only root may write in it.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root.root.root()))
        if (entry.is_directory()) chmod(entry.path().c_str(), 0755);
    // The iterator visits what lies below the root but not the root itself. With mode 0755, others
    // can pass through it and read, but not write.
    chmod(root.root.root().c_str(), 0755);
    // Changes user and group and drops the extra groups, so that no group membership of the test's
    // own user lends the tool a right to write. The host program and its arguments follow
    // setpriv's options.
    std::vector<std::string> command = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kHost,
        "--plugin",         kPlugin,         "get-guid"};
    const ProcessResult result = lxfb_test::RunProcess(command, "", root.env(), 120s);
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, "initialize: result 20001")) << result.out;
    // Two of the checks below accept either stream, while the refused start and the note about the
    // log must appear on standard output.
    const std::string output = result.out + result.err;
    EXPECT_TRUE(Contains(result.out, "the plug-in could not write its log")) << result.out;
    EXPECT_TRUE(Contains(output, "LxPluginInitialize the log folder " + root.root.root() +
                                     "/var/log/Lumorandix/LxccCore"))
        << output;
    EXPECT_TRUE(Contains(output, "no write permission for uid 65534")) << output;
    EXPECT_TRUE(Contains(output, "LxPluginInitialize the settings file " + root.root.confDir() +
                                     "/LxFeedBack.conf.plist: no write permission for uid 65534"))
        << output;
}

}  // namespace
