// Process-wide engine state behind the C functions: whether the engine is
// initialised, the live contexts and the live record handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "context.h"
#include "handle_table.h"
#include "gate.h"

namespace lxfb {

constexpr size_t kMaxLiveHandles = 100000;

class EngineState {
public:
    static EngineState& instance();
    // Frees the state when the library is unloaded after LX_FB_uninitEng;
    // while a context may still run it is kept (see instance()).
    static void releaseIfIdle();

    int initialize();
    // Stops and frees every context and handle that is still alive.
    void uninitialize();

    int allocContext(const char* workDir, void** out);
    int freeContext(void* key);
    // For the calls that take a context: holds it for the caller's scope.
    std::shared_ptr<Context> context(void* key);

    int createHandle(void* contextKey, uint64_t* out);
    HandleTable& handles() { return handles_; }
    int destroyHandle(uint64_t id) { return handles_.destroy(id); }
    // LX_FB_sendFbData: the handle's record into its context's spool.
    int send(uint64_t id);

private:
    EngineState() = default;
    // The live context of `key` with the serial `serial` (any serial when 0),
    // or null. Only inside a Gate::Pass of contextReaders_: the
    // context is not freed before the reader ends.
    Context* liveContext(void* key, uint64_t serial);
    // Once contexts were removed (and contextsVersion_ bumped): waits until
    // no thread may still use one it found before.
    void waitForContextReaders() { contextReaders_.drain(); }

    std::mutex mu_;
    bool initialized_ = false;                                      // guarded by mu_
    std::unordered_map<void*, std::shared_ptr<Context>> contexts_;  // guarded by mu_
    // Bumped (under mu_) whenever a context is added or removed; threads
    // keep their last look-up while it holds (see liveContext()).
    std::atomic<uint64_t> contextsVersion_{1};
    Gate contextReaders_{true};  // never closed: only drained
    HandleTable handles_{kMaxLiveHandles};
};

}  // namespace lxfb
