// The crash soak (make soak): a sending process is killed with SIGKILL at
// random points, again and again, while an lxfb-server on loopback goes up
// and down; after a restart every send the engine answered 0 must be stored
// exactly once. Each record names itself in its module id, and the sender
// notes a name in its ledger only once the send has answered 0 (one
// write() to an O_APPEND file, which a SIGKILL cannot tear).
//
// At every drain, once nothing is pending, the working folder also goes
// through what makes a numbering start over, in turn: its `sequence` file
// deleted, the whole folder removed, the folder restored from the copy taken
// at the drain before. New records must still be stored, each once: the
// server keeps a record per (GUID, stream, sequence), and the engine's
// stream is new at every start.
//
//   crash_soak [--seconds S] [--kills N]      the soak (defaults 180 s, 200 kills)
//   crash_soak --sender WORKDIR PORT CERT LEDGER ROUND   one sending process
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "e2e_process.h"
#include "feedback_server.h"
#include "lxfbeng.h"
#include "product_root.h"

namespace {

using lxfb_e2e::ChildProcess;
using lxfb_e2e::FeedbackServer;
using lxfb_e2e::ProductRoot;
using std::chrono::milliseconds;

constexpr char kGuid[] = "50a4c0de-0000-4000-8000-00000000c0de";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// What the engine's delivery status says, by name.
std::map<std::string, std::string> deliveryStatus(const std::string& workDir) {
    std::map<std::string, std::string> status;
    std::istringstream in(readFile(workDir + "/delivery-status"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) status[line.substr(0, space)] = line.substr(space + 1);
    }
    return status;
}

int sendOne(void* ctx, const std::string& tag) {
    uint64_t handle = 0;
    int rc = LX_FB_createHandle(ctx, &handle);
    const char* properties[LX_FB_HANDLE_PROP_COUNT] = {"soak",  "460", "1.0",       "1",  "4865",
                                                       "Linux", "12",  tag.c_str(), "1.0"};
    for (int i = 0; rc == 0 && i < LX_FB_HANDLE_PROP_COUNT; ++i)
        rc = LX_FB_setHandleProp(handle, i, properties[i],
                                 static_cast<int>(std::strlen(properties[i]) + 1));
    const std::string blob(200, 'b');
    if (rc == 0)
        rc = LX_FB_addFbData(handle, LX_FB_DATA_BLOB_DONE, blob.data(),
                             static_cast<int>(blob.size()));
    if (rc == 0) rc = LX_FB_sendFbData(handle, 0);
    if (handle != 0) LX_FB_destroyHandle(&handle);
    return rc;
}

// One sending process: sends until it is killed; with ROUND "drain" it only
// starts the service, waits until what earlier runs left is delivered, and
// stops cleanly.
int runSender(char** argv) {
    const std::string workDir = argv[0];
    const int port = std::atoi(argv[1]);
    const std::string cert = readFile(argv[2]);
    const int ledger = ::open(argv[3], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    const std::string round = argv[4];
    void* ctx = nullptr;
    if (ledger < 0 || LX_FB_initEng(1, 0) != 0 || LX_FB_allocCtx(workDir.c_str(), &ctx) != 0)
        return 10;
    LX_FB_FBS_INFO server{};
    std::snprintf(server.host, sizeof server.host, "127.0.0.1");
    server.port = static_cast<uint16_t>(port);
    const int interval = 1, entries = 10, pool = 51200;
    if (LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_GUID, kGuid, static_cast<int>(std::strlen(kGuid))) !=
            0 ||
        LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_FBS_INFO, &server, sizeof server) != 0 ||
        LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_CLIENT_CERT, cert.data(),
                        static_cast<int>(cert.size())) != 0 ||
        LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_BATCH_TIME_INTERVAL, &interval, 4) != 0 ||
        LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_BATCH_ENTRY_NUM, &entries, 4) != 0 ||
        LX_FB_setCtxOpt(ctx, LX_FB_CTX_OPT_BATCH_POOL_SIZE, &pool, 4) != 0 ||
        LX_FB_startService(ctx) != 0)
        return 11;
    if (round == "drain") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        for (;;) {
            auto status = deliveryStatus(workDir);
            if (status["state"] == "running" && status["earlier-pending"] == "0") break;
            if (std::chrono::steady_clock::now() > deadline) return 12;
            std::this_thread::sleep_for(milliseconds(20));
        }
        LX_FB_stopService(ctx);
        LX_FB_freeCtx(&ctx);
        return 0;
    }
    std::mt19937 random(std::random_device{}());
    for (uint64_t i = 0;; ++i) {
        const std::string tag = "r" + round + "-" + std::to_string(i);
        if (sendOne(ctx, tag) == 0) {
            const std::string line = tag + "\n";
            if (::write(ledger, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                return 13;
        }
        // Some pace, so that kills land in sends, uploads and commits alike.
        if (random() % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
}

struct Figures {
    size_t answeredZero = 0;
    size_t storedOnce = 0;
    size_t lost = 0;
    size_t storedTwice = 0;  // names stored more than once
    size_t rows = 0;
};

Figures check(const FeedbackServer& server, const std::string& ledgerPath) {
    std::set<std::string> ledger;
    std::istringstream in(readFile(ledgerPath));
    for (std::string line; std::getline(in, line);) ledger.insert(line);
    std::map<std::string, size_t> stored;
    const auto rows = server.rows();
    for (const auto& row : rows) ++stored[row.value("module_id", std::string())];
    Figures figures;
    figures.answeredZero = ledger.size();
    figures.rows = rows.size();
    for (const auto& [tag, count] : stored)
        if (count > 1) ++figures.storedTwice;
    for (const std::string& tag : ledger) {
        const auto it = stored.find(tag);
        if (it == stored.end()) ++figures.lost;
        else if (it->second == 1) ++figures.storedOnce;
    }
    return figures;
}

int runSoak(int seconds, int kills) {
    ProductRoot root;
    FeedbackServer server(root);
    bool up = true;
    const std::string self = "/proc/self/exe";
    char selfPath[4096] = {};
    if (::readlink(self.c_str(), selfPath, sizeof selfPath - 1) <= 0) return 2;
    const std::string ledger = root.dir() + "/ledger";
    std::mt19937 random(std::random_device{}());
    const int averageMs = std::max(20, seconds * 1000 / std::max(1, kills));
    const auto start = std::chrono::steady_clock::now();
    int serverRestarts = 0;
    int drains = 0;
    int identityRestarts = 0;
    const std::string copy = root.dir() + "/workdir-copy";
    namespace fs = std::filesystem;
    // Nothing is pending after a drain, so none of these loses a record.
    const auto startOver = [&]() {
        switch (drains % 4) {
        case 1:
            fs::remove(root.workDir() + "/sequence");
            break;
        case 2:
            fs::remove_all(root.workDir());
            break;
        case 3:
            if (!fs::exists(copy)) return;
            fs::remove_all(root.workDir());
            fs::copy(copy, root.workDir(), fs::copy_options::recursive);
            break;
        default:
            fs::remove_all(copy);
            fs::copy(root.workDir(), copy, fs::copy_options::recursive);
            return;
        }
        ++identityRestarts;
    };
    bool ok = true;
    const auto sender = [&](const std::string& round) {
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            selfPath, "--sender", root.workDir(), std::to_string(server.port()),
            root.pki("client.pem"), ledger, round});
    };
    const auto drainAndCheck = [&](int round) {
        if (!up) {
            server.start();
            up = true;
            ++serverRestarts;
        }
        const lxfb_e2e::ProcessResult drained = sender("drain")->Wait(milliseconds(320000));
        ++drains;
        const Figures f = check(server, ledger);
        const bool good = drained.exit_status == 0 && f.lost == 0 && f.storedTwice == 0;
        std::printf(
            "after kill %d: %zu answered 0, %zu stored once, %zu lost, %zu stored twice, %zu "
            "rows%s\n",
            round, f.answeredZero, f.storedOnce, f.lost, f.storedTwice, f.rows,
            drained.exit_status == 0 ? "" : " (the drain did not finish)");
        std::fflush(stdout);
        ok = ok && good;
        if (drained.exit_status == 0) startOver();
    };
    for (int round = 1; round <= kills; ++round) {
        if (random() % 3 == 0) {
            if (up) server.stop();
            else server.start();
            up = !up;
            serverRestarts += up;
        }
        {
            const auto child = sender(std::to_string(round));
            std::uniform_int_distribution<int> delay(1, 2 * averageMs);
            std::this_thread::sleep_for(milliseconds(delay(random)));
            child->Signal(SIGKILL);
            child->Wait(milliseconds(30000));
        }
        if (round % 25 == 0 || round == kills) drainAndCheck(round);
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Figures f = check(server, ledger);
    std::printf(
        "crash soak: %d SIGKILLs in %.0f s, %d server restarts, %d drains, %d numbering restarts; "
        "%zu sends answered 0, %zu stored exactly once, %zu lost, %zu stored more than once: %s\n",
        kills, took, serverRestarts, drains, identityRestarts, f.answeredZero, f.storedOnce, f.lost,
        f.storedTwice, ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "--sender") == 0) return runSender(argv + 2);
    int seconds = 180;
    int kills = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--kills") == 0) kills = std::atoi(argv[i + 1]);
    }
    if (seconds <= 0 || kills <= 0) {
        std::fprintf(stderr, "usage: crash_soak [--seconds S] [--kills N]\n");
        return 2;
    }
    return runSoak(seconds, kills);
}
