// A stand-in feedback engine for tests: it exports the fifteen engine
// functions, writes every call with its arguments to a journal, and answers
// as a script tells it.
//
// Journal: the file named by LXFB_REC_JOURNAL (no journal when unset). One
// line per call, "<function> key=value ...", byte arguments in hex, written
// with one append so lines from many threads never mix; "us" is the
// monotonic clock in microseconds when the call returned.
//
// Script: the file named by LXFB_REC_SCRIPT, read again at every call, so a
// test may change it while the plug-in runs (replace it atomically). Lines:
//   fail <function> [nth=N] [from=N] [to=N] [opt=|prop=|kind=K] [status=S] [keep_handle]
//       refuse matching calls with status S (default -1); N counts the calls
//       of that function in the journal, starting at 1
//   guid <text>                 what LX_FB_genGuid writes (default: a made-up one)
//   version <a> <b> <c> | none  what LX_FB_getEngineVersion reports
//   log <level> <message|null>  LX_FB_initLog calls the log bridge once with these
//   delay <function> <ms>       the function waits that long before answering
//   hold <function> <fifo> [opt=|prop=|kind=K]
//       the first matching call after the line appears opens the FIFO for
//       reading and waits until the test has opened it for writing and
//       closed it again (EngineHold): the test knows the call is in
//       progress and decides when it returns. Later calls pass.
// Call counts are taken from the journal, so they survive unloading.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lxfbeng.h"

namespace {

// Values larger than this are journaled by length only.
constexpr long kMaxJournaledBytes = 16L * 1024 * 1024;
constexpr unsigned kGuidTextLength = 36;

struct Rule {
    std::string function;
    long nth = 0, from = 0, to = 0;  // 0: not restricted
    bool hasSelector = false;
    long selector = 0;  // option, property or data kind
    int status = -1;
    bool keepHandle = false;
};

struct Hold {
    std::string function;
    std::string fifo;
    bool hasSelector = false;
    long selector = 0;
};

struct Script {
    std::vector<Rule> rules;
    std::vector<Hold> holds;
    bool hasGuid = false;
    std::string guid;
    bool versionNone = false;
    int version[3] = {1, 0, 0};
    bool hasLog = false;
    int logLevel = 0;
    bool logNullMessage = false;
    std::string logMessage;
    std::map<std::string, long> delays;
};

std::mutex g_mutex;
// Guarded by g_mutex.
std::string g_countedJournal;
ino_t g_countedInode = 0;
std::map<std::string, long> g_callCounts;
std::set<std::string> g_takenHolds;  // FIFOs a call has waited on already
uint64_t g_nextHandle = 0x1000;
int g_contextObject;  // its address is the context handed out

std::string envPath(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

Script loadScript() {
    Script script;
    std::ifstream in(envPath("LXFB_REC_SCRIPT"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "fail") {
            Rule rule;
            words >> rule.function;
            std::string word;
            while (words >> word) {
                auto eq = word.find('=');
                std::string key = word.substr(0, eq);
                long value =
                    eq == std::string::npos ? 0 : strtol(word.c_str() + eq + 1, nullptr, 0);
                if (key == "nth") rule.nth = value;
                if (key == "from") rule.from = value;
                if (key == "to") rule.to = value;
                if (key == "status") rule.status = static_cast<int>(value);
                if (key == "keep_handle") rule.keepHandle = true;
                if (key == "opt" || key == "prop" || key == "kind") {
                    rule.hasSelector = true;
                    rule.selector = value;
                }
            }
            script.rules.push_back(rule);
        } else if (verb == "guid") {
            script.hasGuid = true;
            words >> script.guid;
        } else if (verb == "version") {
            std::string first;
            words >> first;
            script.versionNone = first == "none";
            if (!script.versionNone) {
                script.version[0] = atoi(first.c_str());
                words >> script.version[1] >> script.version[2];
            }
        } else if (verb == "log") {
            script.hasLog = true;
            words >> script.logLevel;
            std::getline(words >> std::ws, script.logMessage);
            script.logNullMessage = script.logMessage == "null";
        } else if (verb == "hold") {
            Hold hold;
            words >> hold.function >> hold.fifo;
            std::string word;
            while (words >> word) {
                auto eq = word.find('=');
                if (eq == std::string::npos) continue;
                hold.hasSelector = true;
                hold.selector = strtol(word.c_str() + eq + 1, nullptr, 0);
            }
            script.holds.push_back(hold);
        } else if (verb == "delay") {
            std::string function;
            long ms = 0;
            words >> function >> ms;
            script.delays[function] = ms;
        }
    }
    return script;
}

std::string hex(const void* data, long length) {
    if (data == nullptr) return "null";
    if (length < 0 || length > kMaxJournaledBytes) return "unrecorded";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(static_cast<size_t>(length) * 2);
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (long i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string pointer(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return p ? text : "null";
}

// Brings g_callCounts in line with the journal file. Caller holds g_mutex.
void syncCounts(const std::string& journal) {
    struct stat st {};
    ino_t inode = stat(journal.c_str(), &st) == 0 ? st.st_ino : 0;
    if (journal == g_countedJournal && inode == g_countedInode) return;
    g_countedJournal = journal;
    g_countedInode = inode;
    g_callCounts.clear();
    std::ifstream in(journal);
    std::string line;
    while (std::getline(in, line)) ++g_callCounts[line.substr(0, line.find(' '))];
}

void appendLine(const std::string& journal, const std::string& line) {
    if (journal.empty()) return;
    int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    struct stat st {};
    if (stat(journal.c_str(), &st) == 0) g_countedInode = st.st_ino;
}

// One engine call: decides the answer from the script, then journals it.
class Call {
public:
    Call(const char* function, long selector = -1) : function_(function), selector_(selector) {
        script_ = loadScript();
        auto delay = script_.delays.find(function_);
        if (delay != script_.delays.end())
            std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
        decide();
        if (!holdFifo_.empty()) waitOnFifo(holdFifo_);
    }

    void decide() {
        std::lock_guard<std::mutex> lock(g_mutex);
        syncCounts(envPath("LXFB_REC_JOURNAL"));
        index_ = g_callCounts[function_] + 1;
        for (const Rule& rule : script_.rules) {
            if (rule.function != function_) continue;
            if (rule.nth && index_ != rule.nth) continue;
            if (rule.from && index_ < rule.from) continue;
            if (rule.to && index_ > rule.to) continue;
            if (rule.hasSelector && rule.selector != selector_) continue;
            status_ = rule.status;
            keepHandle_ = rule.keepHandle;
            break;
        }
        for (const Hold& hold : script_.holds) {
            if (hold.function != function_ || (hold.hasSelector && hold.selector != selector_))
                continue;
            if (g_takenHolds.insert(hold.fifo).second) holdFifo_ = hold.fifo;
        }
    }

    // Returns once a writer has opened the FIFO and closed it again.
    static void waitOnFifo(const std::string& fifo) {
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        char byte;
        while (read(fd, &byte, 1) > 0) {
        }
        close(fd);
    }

    int status() const { return status_; }
    bool refused() const { return status_ != 0; }
    bool keepHandle() const { return keepHandle_; }
    const Script& script() const { return script_; }

    Call& arg(const char* key, const std::string& value) {
        args_ += ' ';
        args_ += key;
        args_ += '=';
        args_ += value;
        return *this;
    }
    Call& arg(const char* key, long long value) { return arg(key, std::to_string(value)); }
    Call& arg(const char* key, uint64_t value) { return arg(key, std::to_string(value)); }
    Call& arg(const char* key, int value) { return arg(key, std::to_string(value)); }
    Call& arg(const char* key, unsigned value) { return arg(key, std::to_string(value)); }

    // Writes the journal line and returns the status.
    int finish() {
        std::lock_guard<std::mutex> lock(g_mutex);
        std::string journal = envPath("LXFB_REC_JOURNAL");
        syncCounts(journal);
        ++g_callCounts[function_];
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const long long us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        appendLine(journal, function_ + args_ + " result=" + std::to_string(status_) +
                                " us=" + std::to_string(us) + "\n");
        return status_;
    }

private:
    std::string function_;
    long selector_;
    Script script_;
    long index_ = 0;
    int status_ = 0;
    bool keepHandle_ = false;
    std::string args_;
    std::string holdFifo_;
};

uint64_t newHandle() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_nextHandle++;
}

std::string madeUpGuid() {
    static unsigned serial = 0;
    char text[64];
    std::lock_guard<std::mutex> lock(g_mutex);
    snprintf(text, sizeof text, "8f0c2b7e-1d4a-4c3e-9b6f-%012x", ++serial);
    return std::string(text, kGuidTextLength);
}

}  // namespace

extern "C" {

int LX_FB_initLog(int flag, LX_FB_LOG_FUNC logFunc, LX_FB_LOG_CHECK_FUNC checkFunc) {
    Call call("LX_FB_initLog");
    call.arg("flag", flag).arg("log", pointer(reinterpret_cast<void*>(logFunc)));
    call.arg("check", pointer(reinterpret_cast<void*>(checkFunc)));
    if (checkFunc) {
        std::string answers;
        for (int level = 0; level <= 5; ++level) answers += checkFunc(level) ? '1' : '0';
        call.arg("checks", answers);
    }
    const Script& script = call.script();
    if (script.hasLog && logFunc) {
        const char* message = script.logNullMessage ? nullptr : script.logMessage.c_str();
        int result = logFunc(script.logLevel, "recordingFunction", "recording.c", 42, "recorder", 7,
                             message, 0);
        call.arg("log_result", result);
    }
    return call.finish();
}

int LX_FB_initEng(int a, int b) { return Call("LX_FB_initEng").arg("a", a).arg("b", b).finish(); }

int LX_FB_uninitEng(void) { return Call("LX_FB_uninitEng").finish(); }

// The delivery-status file a real engine keeps, as if every record it took
// was delivered at once: its host follows sends through it.
std::string g_workDir;     // guarded by g_mutex
uint64_t g_delivered = 0;  // guarded by g_mutex

void recordDelivered() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_workDir.empty()) return;
    const std::string n = std::to_string(++g_delivered);
    const std::string temporary = g_workDir + "/delivery-status.tmp";
    std::ofstream(temporary, std::ios::trunc)
        << "lxfb-delivery-status 1\nstream ec01" << getpid() << "\nstate running\naccepted " << n
        << "\ndelivered " << n << "\nrefused 0\nearlier-pending 0\n";
    std::rename(temporary.c_str(), (g_workDir + "/delivery-status").c_str());
}

int LX_FB_allocCtx(const char* workDir, void** ctx) {
    Call call("LX_FB_allocCtx");
    if (workDir != nullptr) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_workDir = workDir;
    }
    call.arg("workdir", workDir ? hex(workDir, static_cast<long>(strlen(workDir))) : "null");
    if (ctx && !call.refused()) *ctx = &g_contextObject;
    call.arg("ctx", pointer(ctx && !call.refused() ? *ctx : nullptr));
    return call.finish();
}

int LX_FB_setCtxOpt(void* ctx, int option, const void* value, int length) {
    Call call("LX_FB_setCtxOpt", option);
    call.arg("ctx", pointer(ctx)).arg("opt", option).arg("len", length);
    return call.arg("value", hex(value, length)).finish();
}

int LX_FB_freeCtx(void** ctx) {
    Call call("LX_FB_freeCtx");
    call.arg("ctx", pointer(ctx ? *ctx : nullptr));
    if (ctx) *ctx = nullptr;
    return call.finish();
}

int LX_FB_startService(void* ctx) {
    return Call("LX_FB_startService").arg("ctx", pointer(ctx)).finish();
}

int LX_FB_stopService(void* ctx) {
    return Call("LX_FB_stopService").arg("ctx", pointer(ctx)).finish();
}

int LX_FB_createHandle(void* ctx, uint64_t* handle) {
    Call call("LX_FB_createHandle");
    call.arg("ctx", pointer(ctx)).arg("in", handle ? *handle : 0);
    if (handle && (!call.refused() || call.keepHandle())) *handle = newHandle();
    return call.arg("handle", handle ? *handle : 0).finish();
}

int LX_FB_setHandleProp(uint64_t handle, int property, const char* text, int length) {
    Call call("LX_FB_setHandleProp", property);
    call.arg("handle", handle).arg("prop", property).arg("len", length);
    return call.arg("value", hex(text, length)).finish();
}

int LX_FB_destroyHandle(uint64_t* handle) {
    Call call("LX_FB_destroyHandle");
    call.arg("handle", handle ? *handle : 0);
    if (handle) *handle = 0;
    return call.finish();
}

int LX_FB_addFbData(uint64_t handle, int kind, const void* data, int length) {
    Call call("LX_FB_addFbData", kind);
    call.arg("handle", handle).arg("kind", kind).arg("len", length);
    return call.arg("value", hex(data, length)).finish();
}

int LX_FB_sendFbData(uint64_t handle, int flag) {
    const int status = Call("LX_FB_sendFbData").arg("handle", handle).arg("flag", flag).finish();
    if (status == 0) recordDelivered();
    return status;
}

int LX_FB_genGuid(char* buffer, unsigned int* length) {
    Call call("LX_FB_genGuid");
    unsigned capacity = length ? *length : 0;
    call.arg("capacity", capacity);
    if (!call.refused() && buffer && length) {
        std::string guid = call.script().hasGuid ? call.script().guid : madeUpGuid();
        size_t n = std::min<size_t>(guid.size(), capacity);
        memcpy(buffer, guid.data(), n);
        if (n < capacity) buffer[n] = '\0';
        *length = static_cast<unsigned>(n);
        call.arg("guid", hex(buffer, static_cast<long>(n)));
    }
    return call.finish();
}

#ifndef LXFB_REC_OMIT_VERSION
int LX_FB_getEngineVersion(int* major, int* minor, int* patch, int reserved1, int reserved2) {
    Call call("LX_FB_getEngineVersion");
    call.arg("r1", reserved1).arg("r2", reserved2);
    const Script& script = call.script();
    if (!script.versionNone) {
        if (major) *major = script.version[0];
        if (minor) *minor = script.version[1];
        if (patch) *patch = script.version[2];
    }
    return call.finish();
}
#endif

}  // extern "C"
