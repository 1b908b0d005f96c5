/*
 * Turns the recording engine's journal text back into calls that tests can query, composes the
 * script text the engine rereads on every call, and runs the test's end of the FIFO handshake that
 * suspends a call. Test and engine meet only through these files, so waiting for calls means
 * rereading the journal. A hold's FIFO has to exist before the script naming it is written: an
 * engine call that cannot open the FIFO passes straight through and uses the hold up.
 */
#include "RecordingJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lxfbtest {

bool EngineCall::has(const std::string& key) const {
    for (const auto& a : args)
        if (a.first == key) return true;
    return false;
}

std::string EngineCall::arg(const std::string& key) const {
    for (const auto& a : args)
        if (a.first == key) return a.second;
    return "";
}

// Base 0 accepts both decimal counts and pointers such as 0x1000, but a leading 0 means octal. An
// absent key and "null" both give 0; has() tells them apart.
long long EngineCall::number(const std::string& key) const {
    return strtoll(arg(key).c_str(), nullptr, 0);
}

// Takes two digits at a time, so "6869" gives "hi". Check arg() first where the engine may have
// written "null" or "unrecorded", which are not hex.
std::string EngineCall::bytes(const std::string& key) const {
    std::string text = arg(key), out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(strtol(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

Journal readJournal(const std::string& path) {
    Journal journal;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        EngineCall call;
        words >> call.function;
        std::string word;
        while (words >> word) {
            // Only the first '=' separates; later ones stay in the value.
            auto eq = word.find('=');
            call.args.emplace_back(word.substr(0, eq),
                                   eq == std::string::npos ? "" : word.substr(eq + 1));
        }
        journal.push_back(call);
    }
    return journal;
}

Journal callsTo(const Journal& journal, const std::string& function) {
    Journal out;
    for (const auto& call : journal)
        if (call.function == function) out.push_back(call);
    return out;
}

std::vector<std::string> functionNames(const Journal& journal,
                                       const std::vector<std::string>& skip) {
    std::vector<std::string> names;
    for (const auto& call : journal) {
        bool skipped = false;
        for (const auto& s : skip) skipped = skipped || s == call.function;
        if (!skipped) names.push_back(call.function);
    }
    return names;
}

Journal waitForJournal(const std::string& path, const std::function<bool(const Journal&)>& done,
                       std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    Journal journal = readJournal(path);
    while (!done(journal) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        journal = readJournal(path);
    }
    return journal;
}

EngineScript& EngineScript::line(const std::string& text) {
    text_ += text + "\n";
    return *this;
}

// The engine stops at the first matching "fail" line, so add narrow rules before broad ones. An
// empty `where` only leaves a double space, which the engine's word splitting ignores.
EngineScript& EngineScript::refuse(const std::string& function, const std::string& where,
                                   int status) {
    return line("fail " + function + " " + where + " status=" + std::to_string(status));
}

EngineScript& EngineScript::hold(const std::string& function, const EngineHold& hold,
                                 const std::string& where) {
    return line("hold " + function + " " + hold.fifo() + (where.empty() ? "" : " " + where));
}

// A leftover file at this path would make mkfifo fail, so it is removed first.
EngineHold::EngineHold(const std::string& fifoPath) : fifo_(fifoPath) {
    ::unlink(fifo_.c_str());
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo_);
}

EngineHold::~EngineHold() {
    // Has to come before the unlink, because release() may still need to open the FIFO by its
    // path.
    release();
    ::unlink(fifo_.c_str());
}

bool EngineHold::waitUntilHeld(std::chrono::milliseconds timeout) {
    if (writer_ >= 0) return true;
    // Opening the writing end without blocking fails with ENXIO until the
    // held call has opened the reading end.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while ((writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// If no call has opened the FIFO yet, the open fails and nothing is remembered: a call arriving
// later still waits.
void EngineHold::release() {
    // A call still waiting for the writer is let go as well.
    if (writer_ < 0) writer_ = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer_ >= 0) ::close(writer_);
    writer_ = -1;
}

void EngineScript::writeTo(const std::string& path) const {
    std::string temporary = path + ".new";
    {
        // The inner block closes and flushes the file before the rename makes it visible to the
        // engine.
        std::ofstream out(temporary, std::ios::trunc);
        out << text_;
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace lxfbtest
