#include "engine_state.h"

#include <curl/curl.h>

#include <vector>

#include "errors.h"
#include "log.h"
#include "time_scale.h"

#define LXFB_LOG_MODULE "engine"

namespace lxfb {

namespace {

std::once_flag g_stateMade;
EngineState* g_state = nullptr;  // set once under g_stateMade

// Runs at dlclose of the library and at process exit.
__attribute__((destructor)) void releaseEngineStateAtUnload() { EngineState::releaseIfIdle(); }

}  // namespace

EngineState& EngineState::instance() {
    // Not a static object: engine threads of a host that exits without
    // LX_FB_uninitEng may still log while static objects are destroyed.
    std::call_once(g_stateMade, [] { g_state = new EngineState(); });
    return *g_state;
}

void EngineState::releaseIfIdle() {
    if (g_state == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(g_state->mu_);
        if (g_state->initialized_ || !g_state->contexts_.empty()) return;
    }
    delete g_state;
    g_state = nullptr;
}

int EngineState::initialize() {
    // libcurl's global set-up is not safe to repeat or undo while other
    // libraries in the process use OpenSSL, so it runs once per process.
    static const CURLcode curlInit = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (curlInit != CURLE_OK) return kErrTransportInit;
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) {
        loadTimeScaleFromEnvironment();
        initialized_ = true;
        LXFB_LOG(kLogInfo, 0, "engine initialized");
    }
    return kOk;
}

void EngineState::uninitialize() {
    std::unordered_map<void*, std::shared_ptr<Context>> contexts;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!initialized_) return;
        initialized_ = false;
        contexts.swap(contexts_);
    }
    clearHandles();
    for (auto& entry : contexts) entry.second->stop();
    LXFB_LOG(kLogInfo, 0, "engine released");
}

int EngineState::allocContext(const char* workDir, void** out) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!initialized_) return kErrNotInitialized;
    }
    std::unique_ptr<Context> created;
    const int rc = Context::create(workDir, limitsFor(workDir), &created);
    if (rc != kOk) return rc;
    std::shared_ptr<Context> context(std::move(created));
    std::lock_guard<std::mutex> lock(mu_);
    if (!initialized_) return kErrNotInitialized;
    void* key = context.get();
    contexts_.emplace(key, std::move(context));
    *out = key;
    return kOk;
}

int EngineState::freeContext(void* key) {
    std::shared_ptr<Context> context;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = contexts_.find(key);
        if (it == contexts_.end()) return kErrUnknownContext;
        context = std::move(it->second);
        contexts_.erase(it);
    }
    context->stop();
    return kOk;
}

std::shared_ptr<Context> EngineState::context(void* key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = contexts_.find(key);
    return it == contexts_.end() ? nullptr : it->second;
}

int EngineState::createHandle(void* contextKey, uint64_t* out) {
    std::shared_ptr<Context> owner = context(contextKey);
    if (!owner) return kErrUnknownContext;
    if (liveHandles_.fetch_add(1) >= kMaxLiveHandles) {
        liveHandles_.fetch_sub(1);
        return kErrTooManyHandles;
    }
    const uint64_t id = nextHandle_.fetch_add(1);
    HandleShard& shard = shardOf(id);
    {
        std::lock_guard<std::mutex> lock(shard.mu);
        shard.handles.emplace(id, std::make_shared<RecordHandle>(owner));
    }
    *out = id;
    return kOk;
}

std::shared_ptr<RecordHandle> EngineState::handle(uint64_t id) {
    HandleShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mu);
    auto it = shard.handles.find(id);
    return it == shard.handles.end() ? nullptr : it->second;
}

int EngineState::destroyHandle(uint64_t id) {
    HandleShard& shard = shardOf(id);
    std::lock_guard<std::mutex> lock(shard.mu);
    if (shard.handles.erase(id) == 0) return kErrUnknownHandle;
    liveHandles_.fetch_sub(1);
    return kOk;
}

void EngineState::clearHandles() {
    for (HandleShard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mu);
        liveHandles_.fetch_sub(shard.handles.size());
        shard.handles.clear();
    }
}

}  // namespace lxfb
