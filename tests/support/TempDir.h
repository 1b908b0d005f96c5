// lxtest::TempDir: a fresh folder under the system's temporary folder,
// removed with everything in it when the object goes. Tests, benchmarks and
// fuzz targets that need files on disk make one each, so none sees what an
// earlier one left.
#ifndef LX_TEST_TEMP_DIR_H
#define LX_TEST_TEMP_DIR_H

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace lxtest {

class TempDir {
public:
    // Named `prefix`-XXXXXX under $TMPDIR, or /tmp when that is unset or
    // empty; throws std::runtime_error when none can be made.
    explicit TempDir(const std::string& prefix = "lxfb-test") {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp");
        pattern += "/" + prefix + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
        path_ = pattern;
    }
    ~TempDir() {
        if (kept_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Leaves the folder in place, to be looked into after the run.
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace lxtest

#endif  // LX_TEST_TEMP_DIR_H
