// Process-wide engine state behind the C functions: whether the engine is
// initialised, the live contexts and the live record handles.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "context.h"
#include "record_draft.h"

namespace lxfb {

constexpr size_t kMaxLiveHandles = 100000;

struct RecordHandle {
    explicit RecordHandle(std::weak_ptr<Context> owner) : context(std::move(owner)) {}
    const std::weak_ptr<Context> context;
    std::mutex mu;
    RecordDraft draft;   // guarded by mu
    bool sent = false;   // guarded by mu
};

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
    std::shared_ptr<Context> context(void* key);

    int createHandle(void* contextKey, uint64_t* out);
    std::shared_ptr<RecordHandle> handle(uint64_t id);
    int destroyHandle(uint64_t id);

private:
    // Record handles are spread over shards by id, so the property calls of
    // different handles rarely meet on a lock.
    static constexpr size_t kHandleShards = 64;
    struct HandleShard {
        std::mutex mu;
        std::unordered_map<uint64_t, std::shared_ptr<RecordHandle>> handles;  // guarded by mu
    };

    EngineState() = default;
    HandleShard& shardOf(uint64_t id) { return shards_[id % kHandleShards]; }
    void clearHandles();

    std::mutex mu_;
    bool initialized_ = false;                                          // guarded by mu_
    std::unordered_map<void*, std::shared_ptr<Context>> contexts_;      // guarded by mu_
    HandleShard shards_[kHandleShards];
    std::atomic<uint64_t> nextHandle_{1};
    std::atomic<size_t> liveHandles_{0};
};

}  // namespace lxfb
