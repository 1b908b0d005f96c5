// A fleet under faults: three receivers on one PostgreSQL database behind
// HAProxy, two real engines (the plug-in through obrix-host) and lxfb-load
// sending at once; one receiver is SIGKILLed and started again and the
// database restarts while they send. Every record the engine answered 0 and
// every record lxfb-load got a 2xx for must be stored exactly once.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_process.h"
#include "fleet.h"
#include "host_session.h"
#include "product_root.h"
#include "store/record_reader.h"

namespace lxfb_e2e {
namespace {

using lxfb_test::Fleet;
using std::chrono::seconds;
const ChildProcess::Env kQuickEngine = {{"LXFB_ENGINE_TEST_TIME_SCALE", "0.1"}};
constexpr int kRecordsPerEngine = 240;

// Records answered so far by both engines, for the fault schedule to follow.
class Progress {
public:
    void Add() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++sent_;
        changed_.notify_all();
    }
    bool WaitFor(int sent, milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return sent_ >= sent; });
    }

private:
    std::mutex mutex_;  // guards sent_
    std::condition_variable changed_;
    int sent_ = 0;
};

// One engine's host: sends records with blobs of their own, and notes which
// of them the plug-in answered 0 (the engine took them into its spool).
struct EngineSender {
    EngineSender(const std::string& name, ProductRoot& root) : name(name), root(root) {}

    void Send(HostSession& host, Progress& progress) {
        for (int i = 0; i < kRecordsPerEngine; ++i) {
            const std::string blob = name + " record " + std::to_string(i);
            const std::string file = root.dir() + "/blob-" + std::to_string(i);
            writeFile(file, blob);
            const nlohmann::json answer = host.command("send --module e2e.fleet --module-id " +
                                                       name + " --blob-file " + file);
            const bool taken = answer.is_object() && answer.value("returned_0", 0) == 1;
            (taken ? accepted : queued).push_back(blob);
            progress.Add();
            // About the pace of a busy machine, so the faults land mid-stream.
            std::this_thread::sleep_for(milliseconds(25));
        }
    }

    std::string name;
    ProductRoot& root;
    std::vector<std::string> accepted;  // answered 0
    std::vector<std::string> queued;    // refused by the engine, kept by the plug-in
};

// How often each blob of the engines' records is stored. The engines' GUIDs
// are the ones lxfb-load's machines ("lxload-...") do not have.
std::map<std::string, int> StoredBlobs(const std::string& db) {
    std::vector<std::string> guids;
    std::string error =
        lxfb_server::ForEachGuidSummary(db, "", "\x7f", [&](const lxfb_server::GuidSummary& s) {
            if (s.guid.rfind("lxload-", 0) != 0) guids.push_back(s.guid);
        });
    EXPECT_EQ(error, "");
    std::map<std::string, int> blobs;
    for (const std::string& guid : guids) {
        lxfb_server::RecordFilter filter;
        filter.guid = guid;
        error =
            lxfb_server::ForEachStoredRecord(db, filter, [&](const lxfb_server::StoredRecord& r) {
                if (r.blob) ++blobs[*r.blob];
            });
        EXPECT_EQ(error, "");
    }
    return blobs;
}

TEST(Fleet, ReceiverKilledAndDatabaseRestartedLoseAndDuplicateNothing) {
    ProductRoot first;
    ProductRoot second;
    Fleet::Options options;
    options.receivers = 3;
    options.pki = first.dir() + "/pki";
    Fleet fleet(options);
    if (!fleet.started()) GTEST_SKIP() << "the fleet cannot start here: " << fleet.failure();
    const int port = std::stoi(fleet.Var("LXFB_FLEET_PORT"));

    // Both engines talk to HAProxy with the client certificate of the fleet's CA.
    first.writeSettings(port);
    second.writeSettings(port, GeneralSettings().text("fbe_cert", first.pki("client.pem")));
    writeFile(second.engineDir() + "/server-ca.pem", readFile(first.pki("ca.pem")));

    ChildProcess load({LXFB_LOAD_PATH, "--url", fleet.url(), "--ca", first.pki("ca.pem"), "--cert",
                       first.pki("client.pem"), "--machines", "300", "--records", "24000", "--rate",
                       "1500", "--connections", "4", "--check-db", fleet.db(), "--json", "--quiet"},
                      e2eChild());

    Progress progress;
    EngineSender senders[] = {{"engine-1", first}, {"engine-2", second}};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<HostSession>> hosts;
    for (EngineSender& sender : senders) {
        hosts.push_back(std::make_unique<HostSession>(sender.root, kQuickEngine));
    }
    for (size_t i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] { senders[i].Send(*hosts[i], progress); });
    }
    const milliseconds step(60000);
    const int total = 2 * kRecordsPerEngine;
    EXPECT_TRUE(progress.WaitFor(total / 5, step));
    EXPECT_EQ(fleet.KillReceiver(2), "");
    EXPECT_TRUE(progress.WaitFor(2 * total / 5, step));
    EXPECT_EQ(fleet.StartReceiver(2), "");
    EXPECT_TRUE(progress.WaitFor(3 * total / 5, step));
    EXPECT_EQ(fleet.RestartDatabase(), "");
    for (std::thread& thread : threads) thread.join();

    // lxfb-load retries until all it sent is answered, then checks the database.
    EXPECT_EQ(load.WaitExit(milliseconds(240000)), 0);
    nlohmann::json report;
    for (const OutputLine& line : load.OutputLines(Stream::kOut)) {
        report = nlohmann::json::parse(line.text, nullptr, false);
    }
    ASSERT_TRUE(report.is_object()) << "no report from lxfb-load";
    std::cout << "lxfb-load: " << report["answers"].dump() << ", " << report["retries"]
              << " retries; engines: " << senders[0].accepted.size() << "+"
              << senders[1].accepted.size() << " taken, " << senders[0].queued.size() << "+"
              << senders[1].queued.size() << " queued by the plug-ins\n";
    EXPECT_EQ(report["records_delivered"], 24000) << report.dump();
    EXPECT_TRUE(report["check"]["ok"]) << report.dump();

    // The engines deliver what they took, and what the plug-ins queued follows.
    size_t expected = 0;
    for (const EngineSender& sender : senders)
        expected += sender.accepted.size() + sender.queued.size();
    std::map<std::string, int> stored;
    const auto deadline = Clock::now() + seconds(120);
    do {
        stored = StoredBlobs(fleet.db());
        if (stored.size() >= expected) break;
        std::this_thread::sleep_for(milliseconds(500));
    } while (Clock::now() < deadline);
    for (auto& host : hosts) host->finish();

    for (const EngineSender& sender : senders) {
        SCOPED_TRACE(sender.name);
        EXPECT_GT(sender.accepted.size(), 0u);
        for (const std::string& blob : sender.accepted) EXPECT_EQ(stored[blob], 1) << blob;
        for (const std::string& blob : sender.queued) EXPECT_LE(stored[blob], 1) << blob;
    }
    for (const auto& [blob, copies] : stored) EXPECT_EQ(copies, 1) << blob;
}

}  // namespace
}  // namespace lxfb_e2e
