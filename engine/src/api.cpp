// The fifteen exported functions. Each one runs its body through guarded(),
// the single place where C++ failures become result codes, so no exception
// ever crosses the C boundary.
#include <cstring>
#include <new>

#include "engine_state.h"
#include "errors.h"
#include "guid.h"
#include "log.h"
#include "lxfbeng.h"

// Translates the C calls into operations on the shared EngineState, checking the pointers it
// writes results through and leaving the other checks to the layers below. Context calls first
// look the pointer up in the engine, so an unknown one comes back as an error code. Record calls
// go through the handle table by number: properties and data gather in the handle's draft until
// the handle is sent.
#define LXFB_LOG_MODULE "api"

namespace {

constexpr int kVersionMajor = 1;
constexpr int kVersionMinor = 0;
constexpr int kVersionPatch = 0;

template <typename Body>
int guarded(const char* function, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        lxfb::logLine(lxfb::kLogError, function, __FILE__, __LINE__, LXFB_LOG_MODULE,
                      lxfb::kErrOutOfMemory, "out of memory");
        return lxfb::kErrOutOfMemory;
    } catch (const std::exception& e) {
        lxfb::logLine(lxfb::kLogError, function, __FILE__, __LINE__, LXFB_LOG_MODULE,
                      lxfb::kErrInternal, "unexpected failure: %s", e.what());
        return lxfb::kErrInternal;
    } catch (...) {
        return lxfb::kErrInternal;
    }
}

lxfb::EngineState& engine() { return lxfb::EngineState::instance(); }

}  // namespace

extern "C" {

// The flag is ignored. The sink is set without touching EngineState, so this can run before
// LX_FB_initEng.
int LX_FB_initLog(int, LX_FB_LOG_FUNC logFunc, LX_FB_LOG_CHECK_FUNC checkFunc) {
    return guarded(__func__, [&]() -> int {
        lxfb::setLogSink(logFunc, checkFunc);
        return lxfb::kOk;
    });
}

int LX_FB_initEng(int, int) {
    return guarded(__func__, [&]() -> int { return engine().initialize(); });
}

int LX_FB_uninitEng(void) {
    return guarded(__func__, [&]() -> int {
        engine().uninitialize();
        return lxfb::kOk;
    });
}

int LX_FB_allocCtx(const char* workDir, void** ctx) {
    return guarded(__func__, [&]() -> int {
        if (!workDir || !ctx) return lxfb::kErrInvalidArgument;
        return engine().allocContext(workDir, ctx);
    });
}

int LX_FB_setCtxOpt(void* ctx, int option, const void* value, int length) {
    return guarded(__func__, [&]() -> int {
        auto context = engine().context(ctx);
        if (!context) return lxfb::kErrUnknownContext;
        return context->setOption(option, value, length);
    });
}

int LX_FB_freeCtx(void** ctx) {
    return guarded(__func__, [&]() -> int {
        if (!ctx) return lxfb::kErrInvalidArgument;
        const int rc = engine().freeContext(*ctx);
        // Cleared only on success, so after a refusal the caller still holds the pointer and can
        // call again.
        if (rc == lxfb::kOk) *ctx = nullptr;
        return rc;
    });
}

int LX_FB_startService(void* ctx) {
    return guarded(__func__, [&]() -> int {
        auto context = engine().context(ctx);
        if (!context) return lxfb::kErrUnknownContext;
        return context->start();
    });
}

int LX_FB_stopService(void* ctx) {
    return guarded(__func__, [&]() -> int {
        auto context = engine().context(ctx);
        if (!context) return lxfb::kErrUnknownContext;
        return context->stop();
    });
}

int LX_FB_createHandle(void* ctx, uint64_t* handle) {
    return guarded(__func__, [&]() -> int {
        if (!handle) return lxfb::kErrInvalidArgument;
        return engine().createHandle(ctx, handle);
    });
}

int LX_FB_setHandleProp(uint64_t handle, int property, const char* text, int length) {
    return guarded(__func__, [&]() -> int {
        // The draft is edited inside the callback, so no reference to the record outlives the
        // with() call.
        return engine().handles().with(handle, [&](lxfb::RecordHandle& record) -> int {
            return lxfb::setDraftProperty(&record.draft, property, text, length);
        });
    });
}

int LX_FB_destroyHandle(uint64_t* handle) {
    return guarded(__func__, [&]() -> int {
        if (!handle) return lxfb::kErrInvalidArgument;
        const int rc = engine().destroyHandle(*handle);
        if (rc == lxfb::kOk) *handle = 0;
        return rc;
    });
}

int LX_FB_addFbData(uint64_t handle, int kind, const void* data, int length) {
    return guarded(__func__, [&]() -> int {
        return engine().handles().with(handle, [&](lxfb::RecordHandle& record) -> int {
            return lxfb::addDraftData(&record.draft, kind, data, length);
        });
    });
}

int LX_FB_sendFbData(uint64_t handle, int) {
    return guarded(__func__, [&]() -> int { return engine().send(handle); });
}

int LX_FB_genGuid(char* buffer, unsigned int* length) {
    return guarded(__func__, [&]() -> int {
        if (!buffer || !length) return lxfb::kErrInvalidArgument;
        // length works both ways: on entry the room in buffer, on return the length of the text
        // without a terminator.
        if (*length < lxfb::kGuidTextBytes) return lxfb::kErrBufferTooSmall;
        std::string text;
        if (!lxfb::makeRandomGuid(&text)) return lxfb::kErrRandom;
        std::memcpy(buffer, text.data(), text.size());
        // With room for exactly kGuidTextBytes the text fills the buffer unterminated; one byte
        // more and it ends in NUL. Callers must therefore go by length.
        if (*length > lxfb::kGuidTextBytes) buffer[lxfb::kGuidTextBytes] = '\0';
        *length = lxfb::kGuidTextBytes;
        return lxfb::kOk;
    });
}

int LX_FB_getEngineVersion(int* major, int* minor, int* patch, int, int) {
    return guarded(__func__, [&]() -> int {
        // All three are checked before the first write, so a refused call leaves every output
        // untouched.
        if (!major || !minor || !patch) return lxfb::kErrInvalidArgument;
        *major = kVersionMajor;
        *minor = kVersionMinor;
        *patch = kVersionPatch;
        return lxfb::kOk;
    });
}

}  // extern "C"
