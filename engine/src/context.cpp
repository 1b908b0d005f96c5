#include "context.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>

#include "attachment.h"
#include "engine_settings.h"
#include "errors.h"
#include "file_io.h"
#include "log.h"
#include "record_encoding.h"
#include "stream_id.h"

#define LXFB_LOG_MODULE "context"

namespace lxfb {
namespace {

constexpr char kLockName[] = "lock";
constexpr char kSequenceName[] = "sequence";
constexpr char kBatchIdName[] = "batch-id";
constexpr char kExtraCaName[] = "server-ca.pem";
// Sequence numbers a sending thread takes at a time (see DurableCounter).
constexpr uint64_t kSequenceBlock = 32;

std::atomic<uint64_t> g_contextSerials{0};

// Everything the engine writes lives in the working directory, so it must be
// a real directory of the engine's own user: a link planted in its place, or
// a folder someone else controls, would redirect the spool and state files.
int prepareWorkDir(const std::string& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0700) != 0) return kErrWorkDir;
        return kOk;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() ? kOk : kErrWorkDir;
}

}  // namespace

int Context::create(const std::string& workDir, const EngineLimits& limits,
                    std::unique_ptr<Context>* out) {
    if (workDir.empty() || workDir.size() > kMaxPathBytes) return kErrInvalidArgument;
    int rc = prepareWorkDir(workDir);
    if (rc != kOk) {
        LXFB_LOG(kLogError, rc, "working directory %s unusable", workDir.c_str());
        return rc;
    }
    lx::UniqueFd lock(::open(joinPath(workDir, kLockName).c_str(),
                             O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return kErrWorkDir;
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        rc = errno == EWOULDBLOCK ? kErrWorkDirBusy : kErrWorkDir;
        LXFB_LOG(kLogError, rc, "cannot lock working directory %s: %s", workDir.c_str(),
                 resultText(rc));
        return rc;
    }
    out->reset(new Context(workDir, std::move(lock), limits));
    return kOk;
}

EngineLimits limitsFor(const std::string& workDir) {
    EngineLimits limits;
    const EngineSettings settings = loadEngineSettings(parentDirectory(workDir));
    SpaceFigures space;
    // The folder is made after this when missing; its parent is on the same file system.
    const bool known =
        fileSystemSpace(workDir, &space) || fileSystemSpace(parentDirectory(workDir), &space);
    const uint64_t cap = settings.spoolCapBytes
                             ? *settings.spoolCapBytes
                             : (known ? defaultSpoolCap(space.freeBytes) : kDefaultSpoolCapCeiling);
    limits.spool.capBytes =
        static_cast<size_t>(std::min<uint64_t>(cap, std::numeric_limits<size_t>::max()));
    limits.spool.keepFreeBytes = settings.keepFreeBytes
                                     ? *settings.keepFreeBytes
                                     : (known ? defaultKeepFree(space.totalBytes) : 0);
    LXFB_LOG(kLogInfo, 0,
             "spool cap %" PRIu64 " bytes (%s), %" PRIu64 " bytes kept free on its file system",
             cap, settings.spoolCapBytes ? "set" : "default", limits.spool.keepFreeBytes);
    return limits;
}

Context::Context(std::string workDir, lx::UniqueFd lock, const EngineLimits& limits)
    : workDir_(std::move(workDir)),
      engineDir_(parentDirectory(workDir_)),
      limits_(limits),
      lock_(std::move(lock)),
      serial_(++g_contextSerials) {}

Context::~Context() {
    stop();
    users_.close();
}

int Context::setOption(int option, const void* value, int length) {
    std::lock_guard<std::mutex> lock(optionsMu_);
    // Work on a copy so a refused value leaves the options as they were.
    ContextOptions updated = options_;
    const int rc = applyContextOption(&updated, option, value, length);
    if (rc == kOk) options_ = std::move(updated);
    return rc;
}

ContextOptions Context::options() const {
    std::lock_guard<std::mutex> lock(optionsMu_);
    return options_;
}

int Context::openService(Service* service) {
    if (!newStreamId(&service->streamId)) {
        LXFB_LOG(kLogError, kErrInternal, "no random bytes for the stream identifier: %s",
                 std::strerror(errno));
        return kErrInternal;
    }
    int rc = DurableCounter::open(workDir_, kSequenceName, limits_.sequenceReserve,
                                  &service->sequence, kSequenceBlock);
    if (rc == kOk)
        rc = DurableCounter::open(workDir_, kBatchIdName, limits_.batchIdReserve,
                                  &service->batchIds);
    if (rc == kOk) rc = Spool::open(workDir_, limits_.spool, &service->spool);
    if (rc != kOk) return rc;
    DurableCounter* sequence = service->sequence.get();
    service->spool->setHousekeeping([sequence] { sequence->refill(); });
    std::unique_ptr<Transport> transport = Transport::create(joinPath(engineDir_, kExtraCaName));
    if (!transport) return kErrTransportInit;
    service->uploader = std::make_unique<Uploader>(
        *service->spool, *service->batchIds, std::move(transport), [this] { return options(); },
        workDir_, service->streamId);
    service->uploader->start();
    return kOk;
}

int Context::start() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMu_);
    if (service_) return kErrAlreadyStarted;
    auto service = std::make_unique<Service>();
    const int rc = openService(service.get());
    if (rc != kOk) {
        LXFB_LOG(kLogError, rc, "cannot start the service in %s: %s", workDir_.c_str(),
                 resultText(rc));
        closeService(service.get());
        return rc;
    }
    LXFB_LOG(kLogInfo, 0, "service started in %s, stream %016" PRIx64, workDir_.c_str(),
             service->streamId);
    service_ = std::move(service);
    gate_.open();
    return kOk;
}

void Context::closeService(Service* service) {
    if (service->uploader) service->uploader->stopAndFlush(scaled(limits_.stopBound));
    service->uploader.reset();
    if (service->spool) service->spool->close();
    if (service->sequence) service->sequence->close();
    if (service->batchIds) service->batchIds->close();
}

int Context::stop() {
    std::lock_guard<std::mutex> lifecycle(lifecycleMu_);
    if (!service_) return kErrNotStarted;
    // Waits for accept() calls in progress; later ones find the gate closed.
    gate_.close();
    std::unique_ptr<Service> service = std::move(service_);
    closeService(service.get());
    LXFB_LOG(kLogInfo, 0, "service stopped in %s", workDir_.c_str());
    return kOk;
}

int Context::accept(const RecordDraft& draft, uint64_t* sequence) {
    if (!gate_.isOpen()) return kErrNotStarted;
    // The attached file is read before the service is held, so a stop never
    // waits for those system calls.
    Attachment attachment;
    int rc = attachment.read(draft, limits_.maxRecordBytes);
    // The stream is only known inside the gate; its field has a fixed size,
    // so the encoding is sized with a placeholder and written with the real one.
    RecordEncoding encoding(draft, attachment.content(), acceptedNowUnixMs(), kAnyStream);
    if (rc == kOk && !encoding.fits(limits_.maxRecordBytes)) rc = kErrRecordTooLarge;
    if (rc != kOk) {
        LXFB_LOG(kLogWarning, rc, "record refused: %s", resultText(rc));
        return rc;
    }
    uint64_t number = 0;
    {
        Gate::Pass entry(gate_);
        if (!entry) return kErrNotStarted;
        Service& service = *service_;
        encoding.setStream(service.streamId);
        bool refill = false;
        rc = service.sequence->next(&number, &refill);
        // The committer extends the reservation before it runs out.
        if (refill) service.spool->wakeCommitter();
        Spool::Unread unread;
        if (rc == kOk)
            rc = service.spool->append(
                encoding.size(number), [&](char* out) noexcept { encoding.write(number, out); },
                &unread);
        if (rc == kOk) service.uploader->recordAccepted(unread);
    }
    if (rc != kOk) {
        LXFB_LOG(kLogWarning, rc, "record refused: %s", resultText(rc));
        return rc;
    }
    // No line per accepted record: the host's level check admits every
    // level, so the engine would format a line the host then drops, on the
    // caller's thread; the upload lines count what was delivered.
    *sequence = number;
    return kOk;
}

}  // namespace lxfb
