// The deleter thread: the files of acknowledged segments removed apart from
// the preparers and the committer. Removing a file frees its blocks, which
// on a file system mounted to discard them waits for the device.
#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "log.h"
#include "spool.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {

void Spool::deleteLoop() {
    pthread_setname_np(pthread_self(), "spool-delete");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        deleteCv_.wait(lock, [&] { return closing_ || !doomed_.empty(); });
        if (doomed_.empty()) break;  // closing
        auto doomed = std::exchange(doomed_, {});
        lock.unlock();
        deleteFiles(std::move(doomed));
        lock.lock();
    }
}

void Spool::deleteFiles(std::vector<std::shared_ptr<SpoolSegment>> segments) {
    for (const auto& segment : segments) {
        const int failure = files_.unlink(segment->path_);
        if (failure != 0 && failure != ENOENT)
            LXFB_LOG(kLogWarning, 0, "cannot delete spool segment %s: %s", segment->path_.c_str(),
                     std::strerror(failure));
    }
}

}  // namespace lxfb
