/*
 * Brings up a plug-in, its engine and a server for a benchmark, feeds serialized records to the
 * plug-in's command handler and measures what comes of them. The constructor writes settings and
 * the attachment first, then initializes the plug-in and blocks until the engine's start shows in
 * the log, so a constructed rig can send at once. Progress is read from the server's request
 * lines, while CPU and memory figures come from getrusage and /proc. The notification counters and
 * the plug-in's own state belong to the process, not to one rig.
 */
#include "delivery_rig.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "CommandTable.h"
#include "Lifecycle.h"
#include "LxGeneral.h"
#include "Notify.h"
#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"

namespace lxfb_bench {
namespace {

constexpr int kSendCommand = 0x20004;

// Atomic because the callback may run on another thread than the reader. They are never reset, so
// counts add up over successive rigs; compare against an earlier reading.
std::atomic<int> g_failing{0};
std::atomic<int> g_working{0};

void countNotification(int code, const void*, int) {
    if (code == 1212) ++g_failing;
    if (code == 1213) ++g_working;
}

LxPluginHandler sendHandler() {
    for (const LxPluginHandlerEntry& entry : lum::obrix::handlerArr)
        if (entry.id == kSendCommand) return entry.handler;
    return nullptr;
}

// The set-debug-level command (0x102), as the host sends it.
void setDebugLevel(int level) {
    lum::obrix::DebugOption option;
    option.set_plugins(0);
    option.set_debug_level(level);
    const std::string bytes = option.SerializeAsString();
    lum::obrix::SetDebugLevel(0x102, bytes.data(), static_cast<int>(bytes.size()), nullptr,
                              nullptr);
}

}  // namespace

DeliveryRig::DeliveryRig(const RigOptions& options) {
    // Level 6 until the engine service runs: its start is a level-6 line.
    root_.writeSettings(server_.port(), lxfb_e2e::GeneralSettings(), "client.pem", 6);
    if (!options.engineSettings.empty())
        lxfb_e2e::writeFile(root_.engineDir() + "/lxfbeng.conf", options.engineSettings);
    attachment_ = root_.dir() + "/attachment.log";
    std::string text;
    // Whole lines are added until 1024 bytes are reached, then the surplus is cut: ten lines of 20
    // bytes and forty of 21 make 1040, of which 1024 are kept.
    for (int i = 0; text.size() < 1024; ++i)
        text += "attached log line " + std::to_string(i) + "\n";
    lxfb_e2e::writeFile(attachment_, text.substr(0, 1024));
    // Has to precede pluginInitialize, as do the files written above, so that initialization finds
    // this root and its settings.
    setenv("LUMORANDIX_ROOT", root_.root().c_str(), 1);
    lum::obrix::setNotificationCallback(&countNotification);
    if (lum::obrix::pluginInitialize() != 0)
        throw std::runtime_error("plug-in initialization failed");
    // Records sent before the engine service runs would be refused.
    if (!root_.waitForLog("end to start service", 1, std::chrono::milliseconds(60000)))
        throw std::runtime_error("the engine service did not start");
    // Lowered only now, since the wait above depends on a line that is logged at level 6.
    if (options.debugLevel != 6) setDebugLevel(options.debugLevel);
}

// The body runs before the members are destroyed, so the plug-in is finalized while the server and
// the root directory still exist.
DeliveryRig::~DeliveryRig() { lum::obrix::pluginFinalize(); }

std::string DeliveryRig::record(const RecordShape& shape) const {
    lum::obrix::FbFeedBack record;
    record.set_module_name("bench.delivery");
    record.set_module_id("bench");
    record.set_module_version("1.0");
    std::string blob(shape.blobBytes, '\0');
    // Letters in a fixed order, the same on every run. The i / 13 term shifts the sequence, so it
    // recurs after 338 bytes instead of 26; index 13 gives (91 + 1) % 26 = 14, an 'o'.
    for (size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
    record.set_blob_data(blob);
    if (shape.attachFile) record.set_file_path(attachment_);
    return record.SerializeAsString();
}

int DeliveryRig::send(const std::string& serialized) const {
    // Looked up once, on the first send; initialization of a local static is thread-safe, so
    // several threads may send at the same time and later calls skip the table search.
    static const LxPluginHandler handler = sendHandler();
    return handler(kSendCommand, serialized.data(), static_cast<int>(serialized.size()), nullptr,
                   nullptr);
}

bool DeliveryRig::waitForStored(size_t count, std::chrono::milliseconds timeout) const {
    return server_.waitForRecords(count, timeout);
}

std::optional<std::chrono::steady_clock::time_point> DeliveryRig::waitForStoredAnswer(
    size_t count, std::chrono::milliseconds timeout) {
    static const std::string kStored = " stored=";
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Index of the first line not yet examined. Each poll fetches the whole list again, and this
    // keeps a line from being counted twice.
    size_t seen = 0;
    size_t stored = 0;
    for (;;) {
        const std::vector<lxfb_e2e::OutputLine> lines = server_.requests();
        for (; seen < lines.size(); ++seen) {
            const size_t at = lines[seen].text.find(kStored);
            if (at == std::string::npos) continue;
            const size_t n =
                std::strtoul(lines[seen].text.c_str() + at + kStored.size(), nullptr, 10);
            if (n == 0) continue;
            ++storingRequests_;
            stored += n;
            // The time is that of the line itself, so the 2 ms polling interval does not blur it.
            // With a count of 1000, lines telling of 400, 400 and 300 return the third line's time
            // and add 3 to storingRequests_.
            if (stored >= count) return lines[seen].at;
        }
        // Checked after the scan, so even a zero timeout looks at the lines already there.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int DeliveryRig::notifications(int code) {
    return code == 1212 ? g_failing.load() : g_working.load();
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The second field is the program name in parentheses and may itself hold spaces or
    // parentheses, so fields are counted from the last ')'. Skipping two characters lands on field
    // 3.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 (utime, stime); the stream starts at field 3.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    // The kernel counts in clock ticks: 250 ticks at 100 per second are 2.5 s.
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

size_t residentBytes() {
    std::ifstream in("/proc/self/status");
    // The value is given in kB, so "VmRSS: 2048 kB" yields 2,097,152 bytes; stoul skips the
    // leading blanks and stops at the unit.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

}  // namespace lxfb_bench
