// The engine's own settings file, "lxfbeng.conf" in the engine directory
// (the parent of the working directory), read at LX_FB_allocCtx. Lines are
// "name = value"; '#' starts a comment. Sizes take a suffix K, M or G
// (powers of 1024). A missing file means every default; a line that cannot
// be used is reported in the log and its default kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lxfb {

constexpr char kEngineSettingsName[] = "lxfbeng.conf";

struct EngineSettings {
    // spool_cap: unacknowledged frame bytes the spool may hold. Default:
    // min(1 GiB, 10 % of the working folder's free space at LX_FB_allocCtx).
    std::optional<uint64_t> spoolCapBytes;
    // spool_keep_free: free space the spool leaves on its file system, whatever
    // the cap. Default: min(1 GiB, 5 % of the file system's size).
    std::optional<uint64_t> keepFreeBytes;
};

struct SettingsProblem {
    unsigned line;
    std::string text;
};

EngineSettings parseEngineSettings(const std::string& text, std::vector<SettingsProblem>* problems);
// Reads and parses the file; a missing file gives defaults silently.
EngineSettings loadEngineSettings(const std::string& engineDir);

// "64M" and the like; nullopt for anything else.
std::optional<uint64_t> parseByteSize(const std::string& text);

struct SpaceFigures {
    uint64_t freeBytes = 0;  // available to this process
    uint64_t totalBytes = 0;
};
// statvfs of a folder; false when it cannot be asked.
bool fileSystemSpace(const std::string& dir, SpaceFigures* out);

constexpr uint64_t kDefaultSpoolCapCeiling = 1ull << 30;
// The default cap for a folder with `freeBytes` free: min(1 GiB, 10 %).
uint64_t defaultSpoolCap(uint64_t freeBytes);
// The default free space kept on a file system of `totalBytes`: min(1 GiB, 5 %).
uint64_t defaultKeepFree(uint64_t totalBytes);

}  // namespace lxfb
