#include "engine_state.h"

#include <curl/curl.h>

#include <optional>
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

// The last context a thread looked up. Plain data: nothing runs when the
// thread ends or the library is unloaded.
struct LastContext {
    void* key = nullptr;
    Context* context = nullptr;
    uint64_t version = 0;  // contextsVersion_ when it was looked up
};
thread_local LastContext t_lastContext;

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
        contextsVersion_.fetch_add(1);
    }
    waitForContextReaders();
    handles_.clear();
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
    contextsVersion_.fetch_add(1);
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
        contextsVersion_.fetch_add(1);
    }
    waitForContextReaders();
    context->stop();
    return kOk;
}

std::shared_ptr<Context> EngineState::context(void* key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = contexts_.find(key);
    return it == contexts_.end() ? nullptr : it->second;
}

Context* EngineState::liveContext(void* key, uint64_t serial) {
    LastContext& last = t_lastContext;
    const uint64_t version = contextsVersion_.load();
    if (last.key != key || last.version != version) {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = contexts_.find(key);
        last.key = key;
        last.context = it == contexts_.end() ? nullptr : it->second.get();
        last.version = contextsVersion_.load();
    }
    Context* context = last.context;
    if (context == nullptr || (serial != 0 && context->serial() != serial)) return nullptr;
    return context;
}

int EngineState::createHandle(void* contextKey, uint64_t* out) {
    uint64_t serial;
    {
        Gate::Pass reader(contextReaders_);
        Context* owner = liveContext(contextKey, 0);
        if (owner == nullptr) return kErrUnknownContext;
        serial = owner->serial();
    }
    return handles_.create(contextKey, serial, out);
}

int EngineState::send(uint64_t id) {
    return handles_.with(id, [&](RecordHandle& record) -> int {
        // The context is found inside a pass of the readers and then held by
        // a pass of its own: freeing another context waits for the look-up
        // only, never for this record's disk work.
        std::optional<Gate::Pass> user;
        Context* context = nullptr;
        {
            Gate::Pass reader(contextReaders_);
            context = liveContext(record.contextKey, record.contextSerial);
            if (context == nullptr) return kErrContextGone;
            user.emplace(context->users());
        }
        if (record.sent) return kErrAlreadySent;
        uint64_t sequence = 0;
        const int rc = context->accept(record.draft, &sequence);
        if (rc == kOk) record.sent = true;
        return rc;
    });
}

}  // namespace lxfb
