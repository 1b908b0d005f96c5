// Reading the recording engine's journal and writing its script (see
// RecordingEngine.cpp for both formats).
#ifndef LXFB_TEST_RECORDING_JOURNAL_H
#define LXFB_TEST_RECORDING_JOURNAL_H

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lxfbtest {

// One journaled engine call.
struct EngineCall {
    std::string function;
    std::vector<std::pair<std::string, std::string>> args;

    bool has(const std::string& key) const;
    // The raw text of an argument; "" when absent.
    std::string arg(const std::string& key) const;
    long long number(const std::string& key) const;
    // A hex-journaled argument decoded to its bytes.
    std::string bytes(const std::string& key) const;
};

using Journal = std::vector<EngineCall>;

Journal readJournal(const std::string& path);
Journal callsTo(const Journal& journal, const std::string& function);
// The functions called, in order; calls to LX_FB_* whose name is in `skip`
// are left out.
std::vector<std::string> functionNames(const Journal& journal,
                                       const std::vector<std::string>& skip = {});

// Reads the journal until `done` holds for it or `timeout` passes; returns
// the last journal read. The caller asserts on `done` again.
Journal waitForJournal(const std::string& path, const std::function<bool(const Journal&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Builds a script and writes it so that the engine never reads half of it.
class EngineScript {
public:
    EngineScript& line(const std::string& text);
    // Refuses calls of `function`: `where` is e.g. "nth=2", "from=1",
    // "opt=3", "prop=0 nth=1" or "" for every call.
    EngineScript& refuse(const std::string& function, const std::string& where = "",
                         int status = -1);
    EngineScript& guid(const std::string& text) { return line("guid " + text); }
    // Holds the first call of `function` (`where`: "" or e.g. "opt=3") until
    // `hold` releases it.
    EngineScript& hold(const std::string& function, const class EngineHold& hold,
                       const std::string& where = "");
    void writeTo(const std::string& path) const;

private:
    std::string text_;
};

// The test's end of a "hold" script line: a FIFO the held engine call
// waits on. Removed, and the call released, on destruction.
class EngineHold {
public:
    explicit EngineHold(const std::string& fifoPath);
    ~EngineHold();
    EngineHold(const EngineHold&) = delete;
    EngineHold& operator=(const EngineHold&) = delete;

    const std::string& fifo() const { return fifo_; }
    // Returns once the held call is in progress (true), or after `timeout`.
    bool waitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Lets the held call return.
    void release();

private:
    std::string fifo_;
    int writer_ = -1;
};

}  // namespace lxfbtest

#endif  // LXFB_TEST_RECORDING_JOURNAL_H
