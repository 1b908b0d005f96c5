// A fresh private directory under $TMPDIR, removed with everything in it
// when the holder goes away. Targets that need files on disk make one per
// input, so no input sees what an earlier one left.
#ifndef LXFB_FUZZ_SCRATCH_DIR_H
#define LXFB_FUZZ_SCRATCH_DIR_H

#include <string>

namespace lxfuzz {

class ScratchDir {
public:
    explicit ScratchDir(const char* prefix = "lxfb-fuzz");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `bytes` to `path` (created 0600 or truncated); aborts on failure,
// since a target that cannot set up its input proves nothing.
void writeFileOrDie(const std::string& path, const std::string& bytes);
// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::string* bytes);

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_SCRATCH_DIR_H
