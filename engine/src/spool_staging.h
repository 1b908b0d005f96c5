// Staging: where the live segments' frames are written by the senders.
//
// A live segment has two files: its segment file in the spool folder, and a
// staging image of the same size and layout on a memory file system
// (/dev/shm), which the senders' frames go into through a shared mapping.
// Memory there is never written back, so no store into it ever waits for
// the disk or meets a page write-protected by a sync, and it outlives the
// process: a killed process loses nothing accepted. The committer copies the
// committed frames from the image into the segment file (pwrite) and syncs
// them (fdatasync), which is what a machine crash keeps. The image goes once
// its segment is sealed and wholly on disk.
//
// Images live in <root>/lxfb-<uid>/<device>-<inode>-<birth time>/ of the
// spool folder, both folders private to the user. Recovery writes any image there into
// its segment file (the image is the newer of the two), syncs it and
// deletes the image, before reading the segments: a crash during that step
// repeats it. Images of other spool folders are left alone: those of a
// folder deleted after its process was killed stay until the machine
// restarts (the staging folder cannot tell a deleted spool folder from a
// moved one).
#pragma once

#include <cstddef>
#include <string>

#include "spool_files.h"

namespace lxfb {

// Where staging lives unless the limits name another root.
constexpr const char* kDefaultStagingRoot = "/dev/shm";

// The staging folder of the spool folder `spoolDir` under `root`, made when
// missing. 0 or an errno (a folder that is a link, of another user, or open
// to others is refused).
int stagingFolderFor(SpoolFiles& files, const std::string& root, const std::string& spoolDir,
                     std::string* out);

struct StagingRestore {
    size_t images = 0;   // written into their segments
    size_t damaged = 0;  // no valid segment header: deleted, the segment file kept as it is
    size_t foreign = 0;  // a link or a file of another user: left alone
};

// Every image in `stagingDir` written into its segment file in `spoolDir`
// (made when missing), synced with the folder, then deleted. 0 or an errno
// (the images are then kept for the next attempt).
int restoreStaging(SpoolFiles& files, const std::string& stagingDir, const std::string& spoolDir,
                   StagingRestore* restored);

}  // namespace lxfb
