#include "spool.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include <unistd.h>

#include "log.h"

#define LXFB_LOG_MODULE "spool"

namespace lxfb {

Spool::Spool(std::string dir, SpoolLimits limits, SpoolFiles& files)
    : dir_(std::move(dir)), limits_(limits), files_(files) {}

int Spool::open(const std::string& dir, const SpoolLimits& limits, std::unique_ptr<Spool>* out,
                SpoolFiles* files) {
    std::unique_ptr<Spool> spool(
        new Spool(dir, limits, files != nullptr ? *files : SpoolFiles::system()));
    const int rc = spool->recover();
    if (rc != kOk) return rc;
    spool->nextPublished_ = spool->lastNumber_ + 1;
    // The segments ahead are made now, so a start on a broken disk fails
    // here and the first appends after a start find their room ready; the
    // preparers keep them ahead from then on.
    spool->prepareIfNeeded();
    {
        std::lock_guard<std::mutex> lock(spool->mu_);
        if (spool->prepareFailure_ == kErrDiskWrite) return kErrDiskWrite;
    }
    spool->committer_ = std::thread(&Spool::commitLoop, spool.get());
    for (auto& preparer : spool->preparers_)
        preparer = std::thread(&Spool::prepareLoop, spool.get());
    spool->deleter_ = std::thread(&Spool::deleteLoop, spool.get());
    spool->wantSegments(0);
    *out = std::move(spool);
    return kOk;
}

Spool::~Spool() { close(); }

void Spool::close() {
    std::deque<std::shared_ptr<SpoolSegment>> unused;
    {
        std::lock_guard<std::mutex> lock(append_.lock);
        if (append_.closed && !committer_.joinable() && !deleter_.joinable()) return;
        append_.closed = true;
        unused.swap(append_.prepared);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        closing_ = true;
    }
    commitCv_.notify_all();
    roomCv_.notify_all();
    prepareCv_.notify_all();
    deleteCv_.notify_all();
    for (auto& preparer : preparers_)
        if (preparer.joinable()) preparer.join();
    if (committer_.joinable()) committer_.join();
    if (deleter_.joinable()) deleter_.join();
    // What the committer's last pass handed on after the deleter stopped.
    std::vector<std::shared_ptr<SpoolSegment>> doomed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        doomed.swap(doomed_);
    }
    deleteFiles(std::move(doomed));

    // Segments made ahead and never used hold nothing; the others give back
    // the preallocated room past their frames (nothing is appended any more,
    // and nothing reads past a segment's frames).
    for (const auto& segment : unused) {
        segment->dropImage(files_);
        files_.unlink(segment->path_);
    }
    std::vector<std::pair<std::shared_ptr<SpoolSegment>, size_t>> trims;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& segment : unused)
            chain_.erase(std::remove(chain_.begin(), chain_.end(), segment), chain_.end());
        std::lock_guard<std::mutex> appendLock(append_.lock);
        for (const auto& segment : chain_)
            if (!segment->recovered_ && !segment->fileRemoved_ &&
                segment->used_ < segment->capacity_)
                trims.emplace_back(segment, segment->used_);
    }
    for (const auto& [segment, used] : trims) {
        // One that never took a frame (too small for the frame that came) goes.
        const int error = used <= kSegmentHeaderSize ? files_.unlink(segment->path_)
                                                     : segment->trim(files_, used);
        if (error != 0)
            LXFB_LOG(kLogWarning, kErrDiskWrite, "cannot trim or delete spool segment %s: %s",
                     segment->path_.c_str(), std::strerror(error));
        // An image whose frames the last pass could not bring to disk is
        // kept: the next start writes it into its segment.
        if (used <= kSegmentHeaderSize || segment->syncedTo_ >= used) segment->dropImage(files_);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& segment : chain_)
            if (segment->staged_ && segment->syncedTo_ >= segment->committedTo_)
                segment->dropImage(files_);
    }
    // Empty now unless an image was kept.
    if (!stagingDir_.empty()) ::rmdir(stagingDir_.c_str());
}

}  // namespace lxfb
