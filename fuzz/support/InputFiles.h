// Reading and writing the files of a target's input. Targets that need
// files on disk make an lxtest::TempDir (TempDir.h) per input, so no input
// sees what an earlier one left.
#ifndef LXFB_FUZZ_INPUT_FILES_H
#define LXFB_FUZZ_INPUT_FILES_H

#include <string>

namespace lxfuzz {

// Writes `bytes` to `path` (created 0600 or truncated); aborts on failure,
// since a target that cannot set up its input proves nothing.
void writeFileOrDie(const std::string& path, const std::string& bytes);
// The whole file, or false when it cannot be read.
bool readWholeFile(const std::string& path, std::string* bytes);

}  // namespace lxfuzz

#endif  // LXFB_FUZZ_INPUT_FILES_H
