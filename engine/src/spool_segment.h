// One segment file "spool-<16 hex>.seg", mapped for as long as anything
// refers to it. A live segment is preallocated. A staged one (spool_staging.h)
// maps its staging image, and its file is opened by the committer for each
// write and each sync: no descriptor is held between them. An unstaged one maps its file and
// holds no descriptor. Either is opened again by name to be trimmed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spool_files.h"
#include "spool_scan.h"

namespace lxfb {

std::string segmentName(uint64_t number);
bool parseSegmentName(const std::string& name, uint64_t* number);

class SpoolSegment {
public:
    ~SpoolSegment();
    SpoolSegment(const SpoolSegment&) = delete;
    SpoolSegment& operator=(const SpoolSegment&) = delete;

    uint64_t number() const { return number_; }
    const char* data() const { return base_; }

    // A new live segment of `capacity` bytes: created and allocated; staged
    // in `stagingDir` (its header reaches the file with the first frames),
    // or, with no staging folder or when its image cannot be made (then
    // `stagingError` holds why), its file mapped and its header synced with
    // its folder. 0 or an errno; `failed` names the step.
    static int create(SpoolFiles& files, const std::string& dir, const std::string& stagingDir,
                      uint64_t number, size_t capacity, std::shared_ptr<SpoolSegment>* out,
                      const char** failed, int* stagingError);
    // A segment an earlier run left, mapped read-only. 0, or an errno (ENOTSUP:
    // not a regular file); an empty file answers 0 and no segment.
    static int recover(SpoolFiles& files, const std::string& path, uint64_t number,
                       size_t maxPayload, std::shared_ptr<SpoolSegment>* out, SegmentScan* scan);
    // Gives the room past `used` back to the file system.
    int trim(SpoolFiles& files, size_t used) const;

private:
    friend class Spool;
    SpoolSegment() = default;

    uint64_t number_ = 0;
    std::string path_;
    char* base_ = nullptr;  // the mapping, capacity_ bytes
    size_t capacity_ = 0;

    // Recovered segments: read back at open, never appended to.
    bool recovered_ = false;
    std::vector<ScannedFrame> frames_;  // their intact frames
    size_t firstUnacknowledged_ = 0;    // index into frames_

    // Live segments. The committer-only fields are set by the preparer before
    // it publishes the segment.
    size_t used_ = 0;  // guarded by the spool's append lock: end of the placed frames
    std::atomic<size_t> sealedEnd_{0};  // used_ once sealed, stored before sealed_
    std::atomic<bool> sealed_{false};   // no frame is placed any more
    size_t committedTo_ = 0;  // committer thread only: end of the committed frames in order
    size_t syncedTo_ = 0;     // committer thread only
    size_t writableTo_ =
        0;  // committer thread only: pages before it were made writable ahead of the appends
    // Committer thread only: a sync failed, so its unacknowledged frames are
    // copied into another segment, and its file goes once the copies are synced.
    bool untrusted_ = false;
    size_t copiedTo_ = 0;                       // frames before it were copied (or acknowledged)
    std::shared_ptr<SpoolSegment> copyTarget_;  // where the last copy went
    size_t copyTargetEnd_ = 0;                  // just past it
    bool fileRemoved_ = false;

    // Staged segments (committer thread only once published).
    bool staged_ = false;       // the mapping is the staging image; set before publishing
    std::string stagingPath_;   // empty: not staged, or the image is gone
    size_t writtenTo_ = 0;      // written to the file, not yet synced
    bool named_ = false;        // the file's folder was synced since it was made
    bool writeFailed_ = false;  // a write to the file failed (reported once)

    // The image, once the segment is sealed and wholly on disk.
    void dropImage(SpoolFiles& files);
};

}  // namespace lxfb
