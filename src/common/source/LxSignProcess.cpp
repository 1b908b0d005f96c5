/*
 * Finds the executable of a running process and judges its signature. isProcessSigned asks the
 * system for the path by pid and hands it to isFileSigned. getBinaryPathForPid is a separate route
 * to a path: it runs a shell pipeline over the open-files listing and puts the name together one
 * column at a time.
 */
#include <libproc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LxLogging.h"
#include "LxSignListing.h"
#include "LxSignatrue.h"
#include "LxUtil.h"

// The text tools of the open-files pipeline. Debian keeps them in /usr/bin
// as macOS does (only lsof lives elsewhere, see LxUtil.h).
#define LX_GREP_PATH "/usr/bin/grep"
#define LX_HEAD_PATH "/usr/bin/head"
#define LX_AWK_PATH "/usr/bin/awk"

namespace lum {
namespace obrix {

namespace {

constexpr int kOutputBufferSize = 2049;
constexpr int kReadPieceSize = 2048;  // fgets reads at most 2047 characters
constexpr int kFirstNameColumn = 9;
constexpr size_t kProcPathBufferSize = 1281;

}  // namespace

// For pid 42 and column 9 the awk stage reads '{print $9}', and grep and head have by then cut the
// listing to one line.
std::string LxSignListingCommand(int pid, int column) {
    return std::string(LX_LSOF_PATH) + " -p " + std::to_string(pid) +
           " | " LX_GREP_PATH " REG | " LX_HEAD_PATH " -1 | " LX_AWK_PATH " '{print $" +
           std::to_string(column) + "}'";
}

// awk prints a bare newline for a column past the end of the line; that gives "" here, which ends
// the recursion in getBinaryPathForPid.
std::string LxSignFirstLine(const std::string& output) {
    size_t end = output.find("\r\n");
    if (end == std::string::npos) end = output.find('\n');
    return end == std::string::npos ? output : output.substr(0, end);
}

// awk splits a file name at its blanks, so each call fetches one column and recurses for the next
// until one is empty. "/opt/My App/run" arrives as "/opt/My" from column 9 and "App/run" from
// column 10; column 11 is empty, and column is left at 11. The text is appended to path, so the
// caller should pass it empty.
void LxSignatrue::getBinaryPathForPid(const int& pid, std::string& path, int& column) {
    FILE* pipe = popen(LxSignListingCommand(pid, column).c_str(), "r");
    if (!pipe) return;
    char* buffer = static_cast<char*>(std::malloc(kOutputBufferSize));
    if (!buffer) {
        pclose(pipe);
        return;
    }
    std::string output;
    for (;;) {
        std::memset(buffer, 0, kOutputBufferSize);
        // Output longer than 2047 characters arrives in several pieces, which are joined before
        // the line is cut.
        if (!std::fgets(buffer, kReadPieceSize, pipe)) break;
        output += buffer;
    }
    const std::string line = output.empty() ? std::string() : LxSignFirstLine(output);
    if (!line.empty()) {
        if (!path.empty()) path += ' ';
        path += line;
        ++column;
        getBinaryPathForPid(pid, path, column);
    }
    pclose(pipe);
    std::free(buffer);
}

void LxSignatrue::getBinaryPathForPid(const int& pid, std::string& path) {
    int column = kFirstNameColumn;
    getBinaryPathForPid(pid, path, column);
    LXLOG(LX_LOG_DEBUG, "getBinaryPathForPid", "The binary path is %s", path.c_str());
}

bool LxSignatrue::isProcessSigned(const int& pid) {
    char buffer[kProcPathBufferSize] = {};
    // The size passed is one less than the buffer, which starts zeroed, so the path stays
    // NUL-terminated.
    if (proc_pidpath(pid, buffer, kProcPathBufferSize - 1) == 0) {
        LXLOG(LX_LOG_WARNING, "isProcessSigned", "can not get file path from pid %d", pid);
        return false;
    }
    bool verdict = false;
    // The return code can be ignored because isFileSigned sets verdict to false before anything
    // can fail.
    isFileSigned(buffer, false, verdict, nullptr);
    LXLOG(LX_LOG_INFO, "isProcessSigned", "finish result %d", verdict ? 1 : 0);
    return verdict;
}

}  // namespace obrix
}  // namespace lum
