// One engine context: a working directory, its options, and while started
// the spool, the sequence counter and the upload thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "context_options.h"
#include "durable_counter.h"
#include "record_draft.h"
#include "gate.h"
#include "spool.h"
#include "time_scale.h"
#include "UniqueFd.h"
#include "uploader.h"

namespace lxfb {

struct EngineLimits {
    SpoolLimits spool;
    size_t maxRecordBytes = kMaxRecordBytes;
    Millis stopBound{5000};  // unscaled
    // Numbers reserved per write of the sequence file; the committer extends
    // the reservation when half is used, so senders never wait for the file.
    uint64_t sequenceReserve = 16384;
    uint64_t batchIdReserve = 1024;
};

// The limits of a context in `workDir`: the engine's settings file and the
// free space of the folder's file system decide the spool's cap.
EngineLimits limitsFor(const std::string& workDir);

class Context {
public:
    // Takes the working directory (creating its last component when missing)
    // and locks it against other contexts.
    static int create(const std::string& workDir, const EngineLimits& limits,
                      std::unique_ptr<Context>* out);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    int setOption(int option, const void* value, int length);
    int start();
    int stop();
    // Accepts a record into the spool; on success `sequence` holds its number.
    int accept(const RecordDraft& draft, uint64_t* sequence);
    // Unique among the contexts of the process, also after one is freed.
    uint64_t serial() const { return serial_; }
    // A sender holds a pass of it while it uses the context; destruction
    // waits for those passes (only this context's own work).
    Gate& users() { return users_; }

private:
    struct Service {
        uint64_t streamId = 0;  // in every record this service accepts
        std::unique_ptr<Spool> spool;
        std::unique_ptr<DurableCounter> sequence;
        std::unique_ptr<DurableCounter> batchIds;
        std::unique_ptr<Uploader> uploader;
    };

    Context(std::string workDir, lx::UniqueFd lock, const EngineLimits& limits);
    ContextOptions options() const;
    int openService(Service* service);
    void closeService(Service* service);

    const std::string workDir_;
    const std::string engineDir_;
    const EngineLimits limits_;
    const lx::UniqueFd lock_;
    const uint64_t serial_;

    mutable std::mutex optionsMu_;
    ContextOptions options_;  // guarded by optionsMu_

    // Serialises start and stop with each other.
    std::mutex lifecycleMu_;
    // Open while the service runs: accept() uses service_ inside it, start
    // and stop change service_ only while it is closed.
    Gate gate_;
    Gate users_{true};  // closed by the destructor only
    std::unique_ptr<Service>
        service_;  // written under lifecycleMu_ with gate_ closed; null while stopped
};

}  // namespace lxfb
