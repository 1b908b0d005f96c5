/*
 * Runs the host program as a child process against a fake plug-in and checks its exit status, its
 * output and what reached the plug-in. FAKE_ environment variables choose how the fake behaves,
 * and the fake writes each event to a journal file in the test's temporary directory. After a run
 * the tests read that file back, decode the hex input of each command and parse it as a protobuf
 * message. The journal grows over the runs of one test, so a test that needs the lines of a single
 * run removes the file first.
 */
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"
#include "tool_test_helpers.h"
#include "lxfb_version.h"

namespace lxfb_test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Both macros have to expand to string expressions. The host is started from its path as a
// separate process, so exit statuses, signals and standard streams are the real ones.
const std::string kHost = OBRIX_HOST_PATH;
const std::string kFakePlugin = FAKE_PLUGIN_PATH;

// Turns two hex digits at a time into one byte: "0a05" gives the bytes 0x0a and 0x05. An odd last
// digit is dropped, so "0a0" gives 0x0a alone, and an empty string gives an empty result.
// std::stoi throws on a pair that does not start with a hex digit, which fails the test.
std::string FromHex(const std::string& hex) {
    std::string bytes;
    // Writing the bound as i + 1 < size rather than i < size - 1 matters for empty input, where
    // the unsigned subtraction would wrap round.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// An empty part is found in every text, so an expectation of "" would check nothing.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// GoogleTest builds a new fixture for each test, so no test sees the journal or log files of
// another. Runs within one test share both.
class ObrixHostTest : public ::testing::Test {
protected:
    // The two defaults send the journal and the plug-in's log tree into the temporary directory.
    // Entries of extra are assigned afterwards, so they win over a default of the same name.
    ChildProcess::Env Env(const ChildProcess::Env& extra = {}) const {
        ChildProcess::Env env = {{"FAKE_PLUGIN_JOURNAL", journal_},
                                 {"LUMORANDIX_ROOT", dir_.path()}};
        for (const auto& [name, value] : extra) env[name] = value;
        return env;
    }

    // The --plugin option goes before the given arguments, so these may start with further global
    // options such as --json or --wait and then name the subcommand. An empty list gives a command
    // line without a subcommand.
    std::vector<std::string> Command(const std::vector<std::string>& args) const {
        std::vector<std::string> command = {kHost, "--plugin", kFakePlugin};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    // Returns once the host has ended, with its status and both streams. Tests that signal a
    // running host use ChildProcess directly instead.
    ProcessResult Host(const std::vector<std::string>& args, const std::string& input = {},
                       const ChildProcess::Env& extra = {}) const {
        return RunProcess(Command(args), input, Env(extra));
    }

    // Reads the file anew on each call, so the result covers every run since it was last removed.
    // Tests take an empty result to mean that no plug-in was loaded.
    std::vector<std::string> Journal() const { return Lines(ReadFile(journal_)); }

    // The inputs the fake plug-in received, as (id, bytes), in order.
    std::vector<std::pair<std::string, std::string>> Calls() const {
        std::vector<std::pair<std::string, std::string>> calls;
        for (const std::string& line : Journal()) {
            // rfind with position 0 can match at the start only, so this is a prefix test that
            // does not scan the line.
            if (line.rfind("cmd ", 0) != 0) continue;
            // The search starts behind "cmd ", at index 4. In "cmd 0x102 0805" it finds the space
            // at 9, so the id is the 5 characters from index 4 and the hex starts at index 10.
            const size_t space = line.find(' ', 4);
            // For a command without input there is no second space. The count npos - 4 is then far
            // larger than the line, substr cuts it at the end, and the whole rest becomes the id.
            calls.emplace_back(line.substr(4, space - 4),
                               space == std::string::npos ? "" : FromHex(line.substr(space + 1)));
        }
        return calls;
    }

    // Has to stay above journal_: members are initialized in order of declaration, and the
    // initializer of journal_ calls dir_.file().
    TempDir dir_;
    std::string journal_ = dir_.file("journal");
};

// Reports bytes that do not parse but still returns the message, so the caller's field checks run
// as well. An ASSERT_ macro cannot be used here because it needs a function that returns void.
template <typename Message>
Message Parsed(const std::string& bytes) {
    Message message;
    EXPECT_TRUE(message.ParseFromString(bytes));
    return message;
}

// Table-driven: each case is a run of its own, checked from both ends, by what the host printed
// and by what the fake plug-in recorded. The two files are written first because some cases name
// them in their arguments.
TEST_F(ObrixHostTest, EachSubcommandSendsItsInputAndPrintsItsResult) {
    // The inner space has to survive and the final newline has to go, so the expected password is
    // the five characters "pa ss".
    WriteFile(dir_.file("password"), "pa ss\n");
    // The length is given because the data starts with a zero byte; built from the literal alone,
    // the string would be empty and the test would miss a blob cut at a NUL.
    WriteFile(dir_.file("blob"), std::string("\x00\x01\x02", 3));
    // in_output lists fragments that must each occur somewhere in standard output, in no set
    // order. A null check_input leaves the recorded bytes unexamined; the id is still compared.
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        std::string id;  // "" when no command reaches the plug-in
        std::function<void(const std::string& input)> check_input;
        std::vector<std::string> in_output;
    } cases[] = {
        {{"table"},
         "",
         "",
         nullptr,
         {"table: result 0", "0x20097", "clear proxy cache", "0x102      258"}},
        {{"debug-level", "5"},
         "",
         "0x102",
         [](const std::string& in) {
             // The level goes out together with a plugins value of 512, the same number the host
             // expects from LxPluginGetId.
             const auto option = Parsed<lum::obrix::DebugOption>(in);
             EXPECT_EQ(option.plugins(), 512);
             EXPECT_EQ(option.debug_level(), 5);
         },
         {"debug-level: result 0 success"}},
        {{"set-server", "fb.test", "8443", "/c.pem", "--lang", "1041"},
         "",
         "0x20000",
         [](const std::string& in) {
             const auto info = Parsed<lum::obrix::FbServerInfo>(in);
             EXPECT_EQ(info.fbe_server_host(), "fb.test");
             EXPECT_EQ(info.fbe_port(), 8443);
             EXPECT_EQ(info.fbe_cert(), "/c.pem");
             EXPECT_EQ(info.product_lang_code(), 1041);
         },
         {"set-server: result 0"}},
        {{"get-server"},
         "",
         "0x20001",
         nullptr,
         {"get-server: result 0", "  fbe_server_host: fb.example.test", "  fbe_port: 8443",
          "  fbe_cert: /certs/client.pem", "  product_lang_code: 1033"}},
        {{"set-proxy", "--use-sys-proxy", "false", "--use-proxy", "true", "--protocol", "1",
          "--server-addr", "proxy.test", "--port", "3128", "--need-password", "yes", "--user-name",
          "bob", "--password-file", dir_.file("password")},
         "",
         "0x20002",
         [](const std::string& in) {
             const auto proxy = Parsed<lum::obrix::ProxyData>(in);
             // An explicit "false" must be sent as a set field. Checking the value alone would not
             // tell it from a field left out, since both read as false.
             EXPECT_TRUE(proxy.has_use_sys_proxy());
             EXPECT_FALSE(proxy.use_sys_proxy());
             EXPECT_TRUE(proxy.use_proxy());
             EXPECT_EQ(proxy.protocol(), 1);
             EXPECT_EQ(proxy.server_addr(), "proxy.test");
             EXPECT_EQ(proxy.port(), 3128);
             EXPECT_TRUE(proxy.need_password());
             EXPECT_EQ(proxy.user_name(), "bob");
             EXPECT_EQ(proxy.password(), "pa ss");  // the final newline is not part of it
         },
         {"set-proxy: result 0"}},
        {{"get-proxy"},
         "",
         "0x20003",
         nullptr,
         {"  use_proxy: true", "  server_addr: proxy.example.test", "  user_name: alice",
          "  password: s3cret"}},
        {{"send", "--module", "scanner", "--module-id", "m-1", "--module-version", "2.0", "--lang",
          "en", "--blob-file", dir_.file("blob"), "--file-path", "/var/report.txt"},
         "",
         "0x20004",
         [](const std::string& in) {
             const auto record = Parsed<lum::obrix::FbFeedBack>(in);
             EXPECT_EQ(record.module_name(), "scanner");
             EXPECT_EQ(record.module_id(), "m-1");
             EXPECT_EQ(record.module_version(), "2.0");
             EXPECT_EQ(record.module_lang(), "en");
             EXPECT_EQ(record.blob_data(), std::string("\x00\x01\x02", 3));
             EXPECT_EQ(record.file_path(), "/var/report.txt");
         },
         {"send: result 0 success; 1 sent: 1 returned 0, 0 did not",
          "notification 1213 (feedback working)"}},
        {{"enable"},
         "",
         "0x20005",
         [](const std::string& in) { EXPECT_EQ(in, ""); },
         {"enable: result 0"}},
        {{"disable"},
         "",
         "0x20006",
         [](const std::string& in) { EXPECT_EQ(in, ""); },
         {"disable: result 0"}},
        {{"get-guid"},
         "",
         "0x20007",
         nullptr,
         {"get-guid: result 0", "  guid: 3b241101-e2bb-4255-8caf-4136c566a962"}},
        {{"refresh-keychain", "--protocol", "3", "--server-addr", "k.test", "--port", "443",
          "--user-name", "u", "--password-stdin"},
         "from stdin\n",
         "0x20096",
         [](const std::string& in) {
             const auto entry = Parsed<lum::obrix::ProxyData>(in);
             EXPECT_EQ(entry.protocol(), 3);
             EXPECT_EQ(entry.server_addr(), "k.test");
             EXPECT_EQ(entry.user_name(), "u");
             EXPECT_EQ(entry.password(), "from stdin");
             // Options that were not given must stay unset in the message instead of being sent
             // with a default value.
             EXPECT_FALSE(entry.has_use_proxy());
         },
         {"refresh-keychain: result 0"}},
        {{"clear-proxy-cache"},
         "",
         "0x20097",
         nullptr,
         {"clear-proxy-cache: result 0", "notification 1236 (proxy changed)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // Without this the counts and the front and back checks below would take in earlier cases.
        // On the first pass there is no file yet, and the failed removal is ignored.
        std::remove(journal_.c_str());
        const ProcessResult result = Host(c.args, c.stdin_text);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        for (const std::string& part : c.in_output) {
            EXPECT_TRUE(Contains(result.out, part)) << "missing \"" << part << "\" in\n"
                                                    << result.out;
        }
        const std::vector<std::string> journal = Journal();
        // front() and back() need a line to read, and a complete run leaves at least "initialize"
        // and "finalize". A failure here ends the whole test, so the cases after it do not run.
        ASSERT_GE(journal.size(), 2u);
        EXPECT_EQ(journal.front(), "initialize");
        EXPECT_EQ(journal.back(), "finalize");
        // Exactly the three get commands hand back a buffer, which must go back
        // through LxPluginFree.
        const bool has_output = c.id == "0x20001" || c.id == "0x20003" || c.id == "0x20007";
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "free"), has_output ? 1 : 0);
        const auto calls = Calls();
        // The table case lands here. It still loads, initializes and finalizes the plug-in, as
        // checked above, but must send it no command.
        if (c.id.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Guards calls[0] below, and also catches a command that was sent twice.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, c.id);
        if (c.check_input) c.check_input(calls[0].second);
    }
}

TEST_F(ObrixHostTest, NotificationsCarryATimestamp) {
    const ProcessResult result = Host({"clear-proxy-cache"});
    // The notification has to be the first line printed, ahead of the command's own result line.
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_FALSE(lines.empty());
    // [2026-12-22T15:39:02.123Z] notification 1236 (proxy changed)
    const std::string& line = lines[0];
    // 60 is 1 for the bracket, 23 for the time down to milliseconds, 3 for "Z] " and 33 for the
    // text from "notification" on. The fixed width is what makes the offsets below valid: index 11
    // follows the bracket and the 10 characters of the date, and index 24 is the "Z". On a shorter
    // line substr could throw.
    ASSERT_EQ(line.size(), 60u) << line;
    EXPECT_EQ(line[0], '[');
    EXPECT_EQ(line.substr(11, 1), "T");
    EXPECT_EQ(line.substr(24), "Z] notification 1236 (proxy changed)");
}

// Feeds a script through standard input and checks that comments, blank lines and quoting are
// handled and that the whole script shares one plug-in lifetime.
TEST_F(ObrixHostTest, ShellRunsAScriptInOrderAgainstOneInitializedPlugin) {
    const std::string script =
        "# set up, send, read back\n"
        "set-server fb.test 8443 '/certs/with space.pem'\n"
        "\n"
        "   # an indented comment\n"
        "get-server\n"
        "sleep 0.05\n"
        "send --module m --count 3\n"
        "disable\n"
        "get-guid\n";
    const ProcessResult result = Host({"shell"}, script);
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    const std::vector<std::string> journal = Journal();
    // Comments, the blank line and sleep send nothing, while --count 3 sends the same command
    // three times. That makes 1 set-server, 1 get-server, 3 sends, 1 disable and 1 get-guid, 7
    // calls in all.
    const std::vector<std::string> expected_ids = {"0x20000", "0x20001", "0x20004", "0x20004",
                                                   "0x20004", "0x20006", "0x20007"};
    const auto calls = Calls();
    // The loop below runs over calls but indexes expected_ids with the same i, so the sizes have
    // to match before it starts.
    ASSERT_EQ(calls.size(), expected_ids.size());
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].first, expected_ids[i]);
    // The quotes in the script must hold the path together as one argument and must not become
    // part of it.
    EXPECT_EQ(Parsed<lum::obrix::FbServerInfo>(calls[0].second).fbe_cert(),
              "/certs/with space.pem");
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "initialize"), 1);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "finalize"), 1);
    EXPECT_EQ(journal.back(), "finalize");
    EXPECT_TRUE(Contains(result.out, "send: result 0 success; 3 sent: 3 returned 0, 0 did not"));
}

TEST_F(ObrixHostTest, SendCountShowsAProgressBarOnlyOnATerminal) {
    std::string command;
    // script -c takes one string and hands it to a shell, so each word is put in single quotes to
    // arrive unchanged. This works only for words that hold no single quote themselves.
    for (const std::string& word : Command({"send", "--count", "5"})) command += "'" + word + "' ";
    // script(1) gives the host a pseudo-terminal as its standard output.
    const ProcessResult on_terminal =
        RunProcess({"/usr/bin/script", "-qec", command, "/dev/null"}, "", Env());
    // With -e, script returns the status of the command it ran, so a non-zero status alone could
    // be the host's own failure. Only when "send:" is missing too is it taken that no terminal
    // could be made, and the test is skipped.
    if (on_terminal.exit_status != 0 && !Contains(on_terminal.out, "send:")) {
        GTEST_SKIP() << "no pseudo-terminal here: " << on_terminal.err;
    }
    EXPECT_EQ(on_terminal.exit_status, 0) << on_terminal.out << on_terminal.err;
    EXPECT_TRUE(Contains(on_terminal.out, "] 5/5")) << on_terminal.out;
    EXPECT_TRUE(Contains(on_terminal.out, "5 sent: 5 returned 0, 0 did not"));

    // The same command with a pipe as standard output: the summary must stay and the bar must go,
    // so redirected output holds no progress text.
    const ProcessResult on_pipe = Host({"send", "--count", "5"});
    EXPECT_FALSE(Contains(on_pipe.out, "5/5")) << on_pipe.out;
    EXPECT_TRUE(Contains(on_pipe.out, "5 sent: 5 returned 0, 0 did not"));
}

// Three of the four lines cannot run, each for a different reason. The last one must still reach
// the plug-in, and its success must not hide the earlier errors in the exit status.
TEST_F(ObrixHostTest, ShellGoesOnAfterAUsageErrorAndExitsWithTwo) {
    const ProcessResult result = Host(
        {"shell"}, "set-server only-a-host\nfrobnicate\nset-proxy --password-stdin\nget-guid\n");
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_TRUE(Contains(result.out, "set-server: not run: expects HOST PORT CERT"));
    EXPECT_TRUE(Contains(result.out, "frobnicate: not run: unknown subcommand"));
    // In a shell run standard input already carries the commands, so reading a password from it
    // would swallow the rest of the script.
    EXPECT_TRUE(Contains(result.out, "set-proxy: not run: standard input holds the script"));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, "0x20007");
}

// FAKE_SEND_FAIL_EVERY=2 makes every second record fail, so of the 4 sent 2 return 0 and 2 return
// 20001. That is enough to give the run exit status 1, although the set-server after it succeeds.
TEST_F(ObrixHostTest, JsonOutputParsesBackOneObjectPerLine) {
    const ProcessResult result =
        Host({"--json", "shell"}, "get-server\nget-proxy\nsend --count 4\nset-server h 1 c\n",
             {{"FAKE_SEND_FAIL_EVERY", "2"}});
    EXPECT_EQ(result.exit_status, 1) << result.out << result.err;
    std::vector<Json> commands;
    std::vector<Json> notifications;
    // Commands and notifications share standard output, so they are told apart by the
    // "notification" key. The order within each kind is kept.
    for (const std::string& line : Lines(result.out)) {
        const Json json = Json::parse(line);  // throws, failing the test, on a bad line
        (json.contains("notification") ? notifications : commands).push_back(json);
    }
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0]["command"], "get-server");
    // In JSON the id is a number, where the journal has it as hex text.
    EXPECT_EQ(commands[0]["id"], 0x20001);
    EXPECT_EQ(commands[0]["result"], 0);
    EXPECT_EQ(commands[0]["output"], Json({{"fbe_server_host", "fb.example.test"},
                                           {"fbe_port", 8443},
                                           {"fbe_cert", "/certs/client.pem"},
                                           {"product_lang_code", 1033}}));
    EXPECT_EQ(commands[1]["output"]["password"], "s3cret");
    EXPECT_EQ(commands[1]["output"]["use_sys_proxy"], false);
    const Json& send = commands[2];
    // A send with mixed results reports a failing one, not 0, even though half of the records went
    // through.
    EXPECT_EQ(send["result"], 20001);
    EXPECT_EQ(send["sent"], 4);
    EXPECT_EQ(send["returned_0"], 2);
    EXPECT_EQ(send["not_0"], 2);
    // Counts the records by result. The keys are strings because a JSON object allows no other
    // kind: "0" twice and "20001" twice.
    EXPECT_EQ(send["results"], Json({{"0", 2}, {"20001", 2}}));
    // A command that gets nothing back leaves the key out altogether instead of giving an empty
    // object.
    EXPECT_FALSE(commands[3].contains("output"));
    ASSERT_EQ(notifications.size(), 3u);  // working, then failing twice
    EXPECT_EQ(notifications[0]["notification"], 1213);
    EXPECT_EQ(notifications[0]["name"], "feedback working");
    EXPECT_EQ(notifications[1]["notification"], 1212);
    EXPECT_EQ(notifications[1]["name"], "feedback failing");
    EXPECT_TRUE(notifications[1]["time"].is_string());
}

// Pins down the meaning of the exit statuses: 0 when the results are 0, 1 when a result or
// initialize is not, 2 when the command line is wrong or the plug-in cannot be used, and 3 when a
// send was accepted but not yet delivered.
TEST_F(ObrixHostTest, ExitStatuses) {
    // Cases that leave out --plugin or give it in another form start from kHost instead of
    // Command(). The value 3601 is the first one past the allowed range of --wait.
    struct Case {
        const char* what;
        std::vector<std::string> command;
        ChildProcess::Env env;
        int exit_status;
        std::string in_output;
    } cases[] = {
        {"all results 0", Command({"get-guid"}), {}, 0, "get-guid: result 0"},
        {"a result that is not 0",
         Command({"get-guid"}),
         {{"FAKE_NO_GUID", "1"}},
         1,
         "get-guid: result 20000 nothing to return"},
        {"a refused level", Command({"debug-level", "8"}), {}, 1, "result 20002 bad parameter"},
        {"initialize fails",
         Command({"get-guid"}),
         {{"FAKE_PLUGIN_INIT_RESULT", "20001"}},
         1,
         "initialize: result 20001"},
        {"unknown subcommand", Command({"frobnicate"}), {}, 2, "unknown subcommand frobnicate"},
        {"missing arguments", Command({"set-server", "h"}), {}, 2, "expects HOST PORT CERT"},
        {"bad number", Command({"send", "--count", "0"}), {}, 2, "--count"},
        {"no subcommand", Command({}), {}, 2, "a subcommand is needed"},
        {"plug-in missing",
         {kHost, "--plugin", "/nonexistent/lib.so", "get-guid"},
         {},
         2,
         "cannot load /nonexistent/lib.so"},
        {"plug-in of another id",
         Command({"get-guid"}),
         {{"FAKE_PLUGIN_ID", "7"}},
         2,
         "LxPluginGetId returned 7, expected 512"},
        {"tool help", {kHost, "--help"}, {}, 0, "Usage: obrix-host"},
        {"shell help", {kHost, "shell", "--help"}, {}, 0, "one subcommand per line"},
        {"unknown option",
         {kHost, "--frobnicate", "get-guid"},
         {},
         2,
         "unknown option --frobnicate"},
        {"shell with arguments", Command({"shell", "extra"}), {}, 2, "shell takes no arguments"},
        {"--plugin=PATH",
         {kHost, std::string("--plugin=") + kFakePlugin, "get-guid"},
         {},
         0,
         "get-guid: result 0"},
        {"--plugin= naming nothing",
         {kHost, "--plugin=/nonexistent/lib.so", "get-guid"},
         {},
         2,
         "cannot load /nonexistent/lib.so"},
        {"--wait=N",
         {kHost, "--plugin", kFakePlugin, "--wait=0", "get-guid"},
         {},
         0,
         "get-guid: result 0"},
        {"--wait= out of range",
         {kHost, "--wait=3601", "get-guid"},
         {},
         2,
         "--wait expects whole seconds from 0 to 3600"},
        {"--wait without its value", {kHost, "--wait"}, {}, 2, "--wait needs SECONDS"},
        {"a command the table lacks",
         Command({"get-guid"}),
         {{"FAKE_TABLE_WITHOUT", "0x20007"}},
         1,
         "the plug-in's table has no handler for this command"},
        {"send delivered",
         Command({"send", "--module", "m"}),
         {},
         0,
         "delivery: the record was delivered"},
        {"send accepted, not yet delivered",
         Command({"--wait", "0", "send", "--module", "m", "--count", "2"}),
         {{"FAKE_DELIVERY", "stuck"}},
         3,
         "records 1-2: not yet delivered: waiting in the engine's spool; last delivery error: "
         "connection "
         "refused 127.0.0.1:1"},
        {"send refused by the engine, queued",
         Command({"--wait", "1", "send", "--module", "m"}),
         {{"FAKE_SEND_RESULT", "-11"}, {"FAKE_RETRY", "never"}},
         3,
         "record 1: not yet delivered: in the plug-in's retry queue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProcessResult result = RunProcess(c.command, "", Env(c.env));
        EXPECT_EQ(result.exit_status, c.exit_status) << result.out << result.err;
        // Both streams are joined because results are printed to standard output and usage errors
        // to standard error; the case does not say which one it expects.
        EXPECT_TRUE(Contains(result.out + result.err, c.in_output)) << result.out << result.err;
        // The pointer to the usage follows a usage error and nothing else.
        const bool usage_error = c.exit_status == 2 && !Contains(result.err, "cannot load ") &&
                                 !Contains(result.err, "LxPluginGetId returned");
        EXPECT_EQ(Contains(result.err, "Run 'obrix-host --help'"), usage_error) << result.err;
    }
}

// A file an option names that cannot be read is not a usage error: the
// reason, and no pointer to the usage.
TEST_F(ObrixHostTest, AnUnreadableInputFileIsNamedWithoutTheUsageHint) {
    // The element type is spelled out because a braced list in a range-for needs elements of one
    // type, and nested braces alone have none.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"send", "--module", "m", "--blob-file", dir_.file("missing")},
          std::vector<std::string>{"set-proxy", "--password-file", dir_.file("missing")}}) {
        SCOPED_TRACE(args[0]);
        const ProcessResult result = Host(args);
        EXPECT_EQ(result.exit_status, 2);
        // Compares the whole stream, not a fragment, so an added usage hint would fail the test.
        EXPECT_EQ(result.err, "obrix-host: cannot open " + dir_.file("missing") +
                                  ": No such file or directory\n");
        // The input file has to be opened before the plug-in is loaded. Neither run writes a
        // journal, so nothing has to be removed between them.
        EXPECT_TRUE(Journal().empty()) << "nothing loaded";
    }
}

// A signal in the middle of `send --count` finalizes the plug-in after the
// record in progress, and the cut-short send does not count as a success.
TEST_F(ObrixHostTest, SendCountInterruptedByASignalFinalizesAndFails) {
    // The count is far too high to finish, so the signal is bound to arrive inside the loop.
    // --wait 0 keeps the host from waiting for the engine before the first record.
    ChildProcess host(Command({"--wait", "0", "send", "--module", "m", "--count", "100000000"}),
                      Env());
    // The journal shows the sends under way.
    for (int i = 0; i < 2000 && Calls().size() < 20; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above polls for about 10 seconds, 2000 times 5 ms. Without this check a signal sent
    // too early would test start-up instead of a send cut short.
    ASSERT_GE(Calls().size(), 20u);
    host.Signal(SIGTERM);
    const ProcessResult result = host.Wait(std::chrono::milliseconds(60000));
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(Contains(result.err, "stopped by a signal; the plug-in is finalized"))
        << result.err;
    EXPECT_EQ(Journal().back(), "finalize");
}

TEST_F(ObrixHostTest, EverySubcommandHasHelpAndLoadsNothingForIt) {
    // sleep is handled by the host itself and has no command in the plug-in, but it needs help
    // text like the others.
    for (const char* name :
         {"table", "debug-level", "set-server", "get-server", "set-proxy", "get-proxy", "send",
          "enable", "disable", "get-guid", "refresh-keychain", "clear-proxy-cache", "sleep"}) {
        SCOPED_TRACE(name);
        const ProcessResult result = Host({name, "--help"});
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_TRUE(Contains(
            result.out,
            std::string("Usage: obrix-host [--plugin PATH] [--json] [--wait SECONDS] ") + name))
            << result.out;
    }
    // One check after the loop covers all the runs, because the journal is not removed in between.
    EXPECT_TRUE(Journal().empty());
}

// Passes the password by file and by standard input, then checks that the plug-in received it and
// that it was not among the process arguments. Here the file has no final newline, so the value
// must arrive whole.
TEST_F(ObrixHostTest, PasswordNeverAppearsInTheArguments) {
    const std::string password = "hunter2-secret";
    WriteFile(dir_.file("password"), password);
    const ProcessResult from_file = Host({"set-proxy", "--need-password", "1", "--user-name", "u",
                                          "--password-file", dir_.file("password")});
    EXPECT_EQ(from_file.exit_status, 0) << from_file.err;
    const ProcessResult from_stdin = Host(
        {"set-proxy", "--need-password", "1", "--user-name", "u", "--password-stdin"}, password);
    EXPECT_EQ(from_stdin.exit_status, 0) << from_stdin.err;
    std::vector<std::string> checks;
    for (const std::string& line : Journal()) {
        if (line.rfind("password-in-arguments ", 0) == 0) checks.push_back(line);
    }
    // The journal holds one such line per run, and both runs are still in it, so exactly two lines
    // ending in 0 are expected. A missing line fails as much as a 1 does.
    EXPECT_EQ(checks, std::vector<std::string>(2, "password-in-arguments 0"));
    for (const auto& [id, input] : Calls()) {
        EXPECT_EQ(Parsed<lum::obrix::ProxyData>(input).password(), password);
    }

    // Clears the two successful runs, so that the empty journal at the end speaks for the refused
    // run alone.
    std::remove(journal_.c_str());
    const ProcessResult refused = Host({"set-proxy", "--password", password});
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_TRUE(Contains(refused.err, "never taken from the command line"));
    // The error must not repeat the refused value either, since output often ends up in logs.
    EXPECT_FALSE(Contains(refused.out + refused.err, password));
    EXPECT_TRUE(Journal().empty());  // refused before the plug-in was loaded
}

TEST_F(ObrixHostTest, SignalFinalizesThePluginAndEnds) {
    for (int signal_number : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal_number);
        std::remove(journal_.c_str());
        ChildProcess host(Command({"shell"}), Env());
        // The sleep keeps the host busy when the signal comes. It lasts 600 seconds and the wait
        // below only 30, so the test passes only if the signal cuts the sleep short.
        host.WriteStdin("get-guid\nsleep 600\n");
        // Makes sure the first command has finished; the exit status of 0 expected below depends
        // on that.
        ASSERT_TRUE(host.WaitForOutput("get-guid: result 0", 30s));
        host.Signal(signal_number);
        const ProcessResult result = host.Wait(30s);
        EXPECT_EQ(result.exit_status, 0) << result.err;  // every command so far returned 0
        EXPECT_TRUE(Contains(result.err, "the plug-in is finalized"));
        const std::vector<std::string> journal = Journal();
        ASSERT_FALSE(journal.empty());
        EXPECT_EQ(journal.back(), "finalize");
        // A second "finalize" would mean that the signal path and the normal way out both ran it.
        EXPECT_EQ(std::count(journal.begin(), journal.end(), "finalize"), 1);
    }
}

// Where `a` comes before `b` in the journal; false when either is missing.
bool JournalOrder(const std::vector<std::string>& journal, const std::string& a,
                  const std::string& b) {
    // Both searches compare prefixes and stop at the first match, so "cmd " stands for the first
    // command of any id. For the lines "initialize", "engine up", "cmd 0x20004" the positions are
    // 1 and 2, and the order holds.
    const auto first = std::find_if(journal.begin(), journal.end(),
                                    [&](const std::string& line) { return line.rfind(a, 0) == 0; });
    const auto second = std::find_if(journal.begin(), journal.end(), [&](const std::string& line) {
        return line.rfind(b, 0) == 0;
    });
    // The end checks come first because a missing second line would yield end(), and any found
    // first line would compare as earlier than that.
    return first != journal.end() && second != journal.end() && first < second;
}

TEST_F(ObrixHostTest, CommandsThatNeedTheEngineRunOnceItsServiceIsUp) {
    // The plug-in's worker reports the engine service 300 ms after initialize.
    const ChildProcess::Env late = {{"FAKE_ENGINE_DELAY_MS", "300"}};
    // These two must be held back until the engine is up, so "engine up" has to stand in the
    // journal before the first command of any kind.
    for (const char* needs_engine : {"send", "set-server"}) {
        SCOPED_TRACE(needs_engine);
        std::remove(journal_.c_str());
        const std::vector<std::string> args =
            std::string(needs_engine) == "send"
                ? std::vector<std::string>{"send", "--module", "m"}
                : std::vector<std::string>{"set-server", "h", "1", "c"};
        const ProcessResult result = Host(args, "", late);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_TRUE(JournalOrder(Journal(), "engine up", "cmd ")) << ReadFile(journal_);
        // A start that is merely slow, but within the waiting time, must not produce a warning.
        EXPECT_EQ(result.err, "");
    }
    // Others do not wait for it.
    std::remove(journal_.c_str());
    const ProcessResult guid = Host({"get-guid"}, "", late);
    EXPECT_EQ(guid.exit_status, 0);
    // The reverse order: the command runs before the 300 ms are over. JournalOrder needs both
    // lines, so the engine's line must also be written before the run ends.
    EXPECT_TRUE(JournalOrder(Journal(), "cmd 0x20007", "engine up")) << ReadFile(journal_);
}

TEST_F(ObrixHostTest, AnEngineServiceThatDoesNotComeUpIsReportedAndTheCommandRunsAnyway) {
    // One engine reports a failure, the other reports nothing at all. The first must be passed on
    // with its reason and the path of the log, the second must end with the --wait time, where 1
    // second appears as 1000 ms.
    struct Case {
        const char* what;
        ChildProcess::Env env;
        std::vector<std::string> args;
        std::string in_err;
    } cases[] = {
        {"start-up failed",
         {{"FAKE_ENGINE_START", "fail"}},
         {"send", "--module", "m"},
         "engine service did not start: fbeService setFbeServer failed -1 (plug-in log: " +
             dir_.path() + "/var/log/Lumorandix/LxccCore/LxFeedBack.log)"},
        {"nothing said within --wait",
         {{"FAKE_ENGINE_START", "silent"}},
         {"--wait", "1", "send", "--module", "m"},
         "engine service is not up after 1000 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(journal_.c_str());
        const ProcessResult result = Host(c.args, "", c.env);
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_TRUE(Contains(result.err, c.in_err)) << result.err;
        // The warning does not replace the command: exactly one still reaches the plug-in, and its
        // result of 0 sets the exit status.
        EXPECT_EQ(Calls().size(), 1u);
    }
    // --wait 0 waits for nothing.
    std::remove(journal_.c_str());
    const ProcessResult no_wait =
        Host({"--wait", "0", "send", "--module", "m"}, "", {{"FAKE_ENGINE_DELAY_MS", "300"}});
    // The command now goes out ahead of the engine, and skipping the wait on request is no reason
    // for a warning.
    EXPECT_TRUE(JournalOrder(Journal(), "cmd 0x20004", "engine up")) << ReadFile(journal_);
    EXPECT_EQ(no_wait.err, "");
}

TEST_F(ObrixHostTest, AFailedInitializeShowsThePluginsReasonAndItsLog) {
    const ChildProcess::Env failing = {{"FAKE_PLUGIN_INIT_RESULT", "20001"}};
    const std::string log = dir_.path() + "/var/log/Lumorandix/LxccCore/LxFeedBack.log";
    // This run and the JSON run below write to the same log under the temporary directory, which
    // is what lets the second one show that old lines are left out.
    const ProcessResult text = Host({"get-guid"}, "", failing);
    EXPECT_EQ(text.exit_status, 1);
    EXPECT_TRUE(Contains(text.out,
                         "initialize: result 20001 failed: WARN LxPluginInitialize config "
                         "file is missing\n"))
        << text.out;
    EXPECT_TRUE(Contains(text.out, "errors and warnings of this run in the plug-in's log " + log))
        << text.out;

    const ProcessResult json = Host({"--json", "get-guid"}, "", failing);
    // Parses all of standard output at once. Any second object or stray text would make the parser
    // throw, so this also checks that nothing else is printed.
    const Json line = Json::parse(json.out);
    EXPECT_EQ(line["result"], 20001);
    EXPECT_EQ(line["name"], "failed");
    EXPECT_EQ(line["log"], log);
    // Only this run's lines: the text run before wrote the same warning.
    EXPECT_EQ(line["reasons"], Json::array({"WARN LxPluginInitialize config file is missing"}));
}

// Checks that a numeric result comes with its name, and with the plug-in's reason where it gave
// one, as for the send without a module.
TEST_F(ObrixHostTest, ResultsCarryTheirNames) {
    struct Case {
        std::vector<std::string> args;
        ChildProcess::Env env;
        std::string in_out;
    } cases[] = {
        {{"send", "--module", "m", "--file-path", "/gone"},
         {{"FAKE_SEND_RESULT", "-11"}},
         "send: result -11 attached file unreadable; 1 sent: 0 returned 0, 1 did not "
         "(-11 attached file unreadable x1)"},
        {{"send"},
         {{"FAKE_SEND_RESULT", "20002"}},
         "send: result 20002 bad parameter: FbFeedBack has no module"},
        {{"get-guid"}, {{"FAKE_NO_GUID", "1"}}, "get-guid: result 20000 nothing to return\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in_out);
        const ProcessResult result = Host(c.args, "", c.env);
        EXPECT_TRUE(Contains(result.out, c.in_out)) << result.out;
    }
    const ProcessResult json = Host({"--json", "send", "--module", "m", "--count", "2"}, "",
                                    {{"FAKE_SEND_RESULT", "-27"}});
    // Notifications may be printed during the sends, so the result is taken from the last line.
    const Json send = Json::parse(Lines(json.out).back());
    EXPECT_EQ(send["result"], -27);
    EXPECT_EQ(send["name"], "server failing");
    // Names are listed once per distinct result and not per record: two records with -27 give one
    // entry.
    EXPECT_EQ(send["result_names"], Json({{"-27", "server failing"}}));
}

TEST_F(ObrixHostTest, SetServerWarnsWhenTheEngineRefusedWhatWasSaved) {
    // The value -1 stands for a refusal by the engine after the plug-in has stored the settings.
    // The 20002 used further down is the plug-in's own refusal, before anything is stored.
    const ChildProcess::Env refused = {{"FAKE_SET_SERVER_RESULT", "-1"}};
    const ProcessResult text =
        Host({"set-server", "127.0.0.1", "443", "/nonexistent.pem"}, "", refused);
    EXPECT_EQ(text.exit_status, 1);
    EXPECT_TRUE(Contains(text.out,
                         "set-server: result -1 invalid argument\n"
                         "  warning: the plug-in saved the new settings, but the engine "
                         "refused them"))
        << text.out;
    // The text form shows the log line behind the refusal with a "plug-in:" prefix, and the JSON
    // form below gives the same line in the plugin_log array.
    EXPECT_TRUE(Contains(text.out, "  plug-in: WARN setFbeServer stat /nonexistent.pem failed\n"))
        << text.out;

    const ProcessResult json =
        Host({"--json", "set-server", "127.0.0.1", "443", "/nonexistent.pem"}, "", refused);
    const Json line = Json::parse(json.out);
    EXPECT_EQ(line["name"], "invalid argument");
    EXPECT_TRUE(line["warning"].is_string());
    EXPECT_EQ(line["plugin_log"], Json::array({"WARN setFbeServer stat /nonexistent.pem failed"}));

    // A refusal of the plug-in's own saves nothing: no warning.
    const ProcessResult plugin_refusal =
        Host({"set-server", "h", "1", "c"}, "", {{"FAKE_SET_SERVER_RESULT", "20002"}});
    EXPECT_FALSE(Contains(plugin_refusal.out, "warning")) << plugin_refusal.out;
}

TEST_F(ObrixHostTest, OneShotSendWaitsForItsQueuedRecordsAndSaysSo) {
    // Every send returns -27, which puts the record in the plug-in's retry queue, and the retry
    // follows 300 ms later.
    const ChildProcess::Env queued = {{"FAKE_SEND_RESULT", "-27"}, {"FAKE_RETRY_DELAY_MS", "300"}};
    const ProcessResult drained = Host({"send", "--module", "m"}, "", queued);
    // The expected text stops at "after " because the time that follows differs from run to run.
    EXPECT_TRUE(Contains(drained.out,
                         "  retry queue: 1 queued for a retry; all handed to the engine after "))
        << drained.out;
    // Finalizing before the retry would leave the record in the queue, so the host has to hold
    // finalize back until the queue is empty.
    EXPECT_TRUE(JournalOrder(Journal(), "retried", "finalize")) << ReadFile(journal_);

    std::remove(journal_.c_str());
    const ProcessResult stuck =
        Host({"--json", "--wait", "1", "send", "--module", "m", "--count", "2"}, "",
             {{"FAKE_SEND_RESULT", "-27"}, {"FAKE_RETRY", "never"}});
    const Json send = Json::parse(Lines(stuck.out).back());
    EXPECT_EQ(send["retry_queue"]["queued"], 2);
    EXPECT_EQ(send["retry_queue"]["left"], 2);
    // With retries switched off the queue cannot drain, so the host has to use up the full second
    // of --wait before it reports 2 records left of 2.
    EXPECT_GE(send["retry_queue"]["waited_ms"].get<long>(), 1000);
    const ProcessResult stuck_text = Host({"--wait", "1", "send", "--module", "m"}, "",
                                          {{"FAKE_SEND_RESULT", "-27"}, {"FAKE_RETRY", "never"}});
    EXPECT_TRUE(Contains(stuck_text.out,
                         "1 of 1 still queued for a retry after 1.0 s; the plug-in keeps "
                         "them for its next start"))
        << stuck_text.out;

    // The shell goes on after a send, so the send itself does not wait.
    const ProcessResult shell = Host({"shell"}, "send --module m\n", queued);
    EXPECT_FALSE(Contains(shell.out, "retry queue")) << shell.out;
}

TEST_F(ObrixHostTest, VersionNeedsNoPlugin) {
    const ProcessResult result = Host({"--version"});
    EXPECT_EQ(result.exit_status, 0);
    // LXFB_VERSION has to be a string literal, as it is joined with its neighbours at compile
    // time. The whole output is compared, so nothing may be printed besides this line.
    EXPECT_EQ(result.out, "obrix-host (LxFeedBack) " LXFB_VERSION "\n");
    // Host() passes --plugin here too, so the empty journal shows that the version is printed
    // without loading the plug-in that was named.
    EXPECT_TRUE(Journal().empty());
}

}  // namespace
}  // namespace lxfb_test
