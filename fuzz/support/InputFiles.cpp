/*
 * Moves whole files between strings and disk with POSIX calls; the writer aborts the process on
 * failure, while the reader reports it to its caller.
 */
#include "InputFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "UniqueFd.h"

namespace lxfuzz {

void writeFileOrDie(const std::string& path, const std::string& bytes) {
    lx::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    bool ok = fd.valid();
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // Closed by hand so that an error reported only by close still counts as a failed write.
    if (ok && ::close(fd.release()) != 0) ok = false;
    if (!ok) {
        std::perror(path.c_str());
        std::abort();
    }
}

bool readWholeFile(const std::string& path, std::string* bytes) {
    lx::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    bytes->clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        bytes->append(buffer, static_cast<size_t>(n));
    // 0 means end of file; after a failed read `bytes` keeps what came before it.
    return n == 0;
}

}  // namespace lxfuzz
