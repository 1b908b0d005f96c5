/*
 * Checks how request log entries become single lines, as text and as JSON, and how repeated
 * refusals are thinned out before logging. One sample entry serves as the base, and tests change a
 * copy to show which fields appear, vanish or get quoted. The limiter is driven with made-up time
 * points, so its windows are tested without waiting.
 */
#include "ops/request_log.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lxfb_server {
namespace {

RequestLogEntry Entry() {
    RequestLogEntry entry;
    entry.unix_ms = 1798115942123;  // 2026-12-24T12:39:02.123Z
    entry.peer = "[2001:db8::7]:51000";
    entry.method = "POST";
    entry.path = "/lxfb/v1/batches";
    entry.status = 200;
    entry.bytes = 321;
    entry.records = 10;
    entry.stored = 9;
    entry.duplicates = 1;
    entry.guid = "6f1c2d3e";
    entry.latency_ms = 2.5;
    entry.client_subject = "CN=host-7,O=Example";
    return entry;
}

TEST(RequestLog, TextLinesCarryMillisecondsPeerGuidRecordsAndLatency) {
    EXPECT_EQ(FormatRequestLine(Entry(), LogFormat::kText),
              "2026-12-24T12:39:02.123Z [2001:db8::7]:51000 POST /lxfb/v1/batches 200 bytes=321 "
              "records=10 stored=9 duplicates=1 guid=6f1c2d3e latency_ms=2.500 "
              "client=\"CN=host-7,O=Example\"");
    RequestLogEntry refused = Entry();
    refused.status = 411;
    // Unset or empty fields leave the line altogether. The duplicates count still holds 1 here but
    // is missing from the expected text, so it is printed only along with the record counts.
    refused.records.reset();
    refused.stored.reset();
    refused.guid.clear();
    refused.client_subject.clear();
    refused.reason = "a Content-Length is required";
    EXPECT_EQ(FormatRequestLine(refused, LogFormat::kText),
              "2026-12-24T12:39:02.123Z [2001:db8::7]:51000 POST /lxfb/v1/batches 411 bytes=321 "
              "latency_ms=2.500 reason=\"a Content-Length is required\"");
}

TEST(RequestLog, RefusedConnectionsAndErrorAnswersSayWhyInBothFormats) {
    RequestLogEntry refused;
    refused.unix_ms = 1798115942123;
    refused.peer = "192.0.2.7:5000";
    // An entry for a refused connection has no method, path or status; the text line shows the
    // word "refused" and the phase in their place.
    refused.phase = "handshake";
    refused.reason = "client certificate: certificate revoked";
    refused.held_back = 4;
    EXPECT_EQ(FormatRequestLine(refused, LogFormat::kText),
              "2026-12-24T12:39:02.123Z 192.0.2.7:5000 refused phase=handshake "
              "reason=\"client certificate: certificate revoked\" held_back=4");
    const nlohmann::json json = nlohmann::json::parse(FormatRequestLine(refused, LogFormat::kJson));
    EXPECT_EQ(json["refused"], true);
    EXPECT_EQ(json["phase"], "handshake");
    EXPECT_EQ(json["reason"], "client certificate: certificate revoked");
    EXPECT_EQ(json["held_back"], 4);
    EXPECT_EQ(json["peer"], "192.0.2.7:5000");

    RequestLogEntry answered = Entry();
    answered.status = 400;
    answered.reason = "body is not gzip";
    EXPECT_EQ(nlohmann::json::parse(FormatRequestLine(answered, LogFormat::kJson))["reason"],
              "body is not gzip");
    // On a non-const value operator[] yields null for an absent key, so this holds whether the
    // reason is left out or written as null.
    EXPECT_TRUE(
        nlohmann::json::parse(FormatRequestLine(Entry(), LogFormat::kJson))["reason"].is_null());
}

TEST(RefusalLimiter, LetsABurstThroughPerPeerAndReportsWhatItHeldBack) {
    using namespace std::chrono_literals;
    // Three refusals per peer in a window of 10 seconds, with at most two peers tracked
    // separately.
    RefusalLimiter limiter(3, 10s, 2);
    const RefusalLimiter::Clock::time_point t0{};
    // A result with a value means the refusal may be logged, and the value is the number held back
    // since the last one logged. An empty result means this one is held back, so 0 and empty are
    // different answers.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.Admit("a", t0 + 1ms * i), 0u) << i;
    EXPECT_FALSE(limiter.Admit("a", t0 + 5s));
    EXPECT_FALSE(limiter.Admit("a", t0 + 6s));
    EXPECT_EQ(limiter.Admit("b", t0 + 6s), 0u);   // another peer has its own allowance
    EXPECT_EQ(limiter.Admit("a", t0 + 10s), 2u);  // a new window: the two held back
    EXPECT_EQ(limiter.Admit("a", t0 + 10s), 0u);
    // Past the bound of two peers, new ones share one allowance.
    EXPECT_EQ(limiter.Admit("c", t0 + 11s), 0u);
    // Peers a and b take up both places, so c, d0 and d1 use up the three shared refusals and e is
    // held back although it is new.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(limiter.Admit("d" + std::to_string(i), t0 + 11s), 0u);
    EXPECT_FALSE(limiter.Admit("e", t0 + 11s));
    // Once their windows are over, quiet peers are forgotten and room is made.
    EXPECT_EQ(limiter.Admit("f", t0 + 30s), 0u);
}

TEST(RequestLog, ClientBytesCannotBreakALine) {
    RequestLogEntry hostile = Entry();
    // The newline tries to start a forged log line, the quotes try to end the quoted value, and
    // 0xff is not valid UTF-8, which would make the JSON line unparsable if copied through.
    hostile.guid = "g\n2026-01-01T00:00:00.000Z forged 200 \"quoted\" \xff";
    const std::string text = FormatRequestLine(hostile, LogFormat::kText);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_NE(text.find("guid=\"g\\"), std::string::npos) << text;  // quoted, newline escaped

    const std::string json = FormatRequestLine(hostile, LogFormat::kJson);
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["status"], 200);
    EXPECT_EQ(parsed["peer"], "[2001:db8::7]:51000");
    EXPECT_EQ(parsed["records"], 10);
    EXPECT_EQ(parsed["latency_ms"], 2.5);
    EXPECT_EQ(parsed["time"], "2026-12-24T12:39:02.123Z");
    // JSON brings the newline back intact after parsing. Only the start is compared, which leaves
    // open how the invalid last byte is represented.
    EXPECT_EQ(parsed["guid"].get<std::string>().rfind("g\n2026", 0), 0u);
}

}  // namespace
}  // namespace lxfb_server
