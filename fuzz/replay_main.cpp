// Feeds every file named on the command line, or found below a directory
// named there, to a fuzz target once, in sorted order. Linked instead of
// libFuzzer into the normal build, so the committed corpora run as tests
// with any compiler. "--if-present DIR" names a directory that may be
// missing (inputs kept outside the project).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "InputFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

bool collect(const fs::path& where, bool mayBeMissing, std::vector<fs::path>* files) {
    std::error_code ec;
    if (!fs::exists(where, ec)) {
        if (mayBeMissing) {
            std::printf("replay: %s is absent, its inputs are left out\n", where.c_str());
            return true;
        }
        std::fprintf(stderr, "replay: %s does not exist\n", where.c_str());
        return false;
    }
    if (!fs::is_directory(where, ec)) {
        files->push_back(where);
        return true;
    }
    for (fs::recursive_directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files->push_back(it->path());
    }
    if (ec) {
        std::fprintf(stderr, "replay: cannot list %s: %s\n", where.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const bool optional = std::strcmp(argv[i], "--if-present") == 0 && i + 1 < argc;
        if (optional) ++i;
        std::vector<fs::path> found;
        if (!collect(argv[i], optional, &found)) return 2;
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    if (files.empty()) {
        std::fprintf(stderr, "replay: no inputs\n");
        return 2;
    }
    for (const fs::path& file : files) {
        std::string bytes;
        if (!lxfuzz::readWholeFile(file.string(), &bytes)) {
            std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
            return 2;
        }
        std::printf("replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
        std::fflush(stdout);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("replay: %zu inputs, no failure\n", files.size());
    return 0;
}
