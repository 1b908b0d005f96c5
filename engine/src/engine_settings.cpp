#include "engine_settings.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cctype>
#include <limits>

#include "errors.h"
#include "file_io.h"
#include "log.h"

#define LXFB_LOG_MODULE "engine"

namespace lxfb {
namespace {

constexpr size_t kMaxSettingsBytes = 64 * 1024;

// Also removes the '\r' of CRLF files. The casts are needed because isspace is undefined for
// negative char values.
std::string trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::optional<uint64_t> parseByteSize(const std::string& text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tests value * 10 + digit without computing it: after 1844674407370955161 a 5 still fits
        // in 64 bits, a 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0) return std::nullopt;
    std::string suffix = trimmed(text.substr(i));
    // Drops the B of a two-letter suffix, so "64 MB" equals "64M", or 64 << 20 = 67108864. "KiB"
    // has three letters and is refused below.
    if (suffix.size() == 2 && (suffix[1] == 'B' || suffix[1] == 'b')) suffix.pop_back();
    unsigned shift = 0;
    if (suffix.empty() || suffix == "B" || suffix == "b") shift = 0;
    else if (suffix == "K" || suffix == "k") shift = 10;
    else if (suffix == "M" || suffix == "m") shift = 20;
    else if (suffix == "G" || suffix == "g") shift = 30;
    else return std::nullopt;
    // Refuses sizes whose top bits the shift would lose: 17179869183G passes, 17179869184G does
    // not.
    if (shift > 0 && value > (std::numeric_limits<uint64_t>::max() >> shift)) return std::nullopt;
    return value << shift;
}

EngineSettings parseEngineSettings(const std::string& text,
                                   std::vector<SettingsProblem>* problems) {
    EngineSettings settings;
    unsigned number = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++number;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = trimmed(line);
        if (line.empty()) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            problems->push_back({number, "no '=' in the line"});
            continue;
        }
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        std::optional<uint64_t>* target = nullptr;
        if (name == "spool_cap") target = &settings.spoolCapBytes;
        else if (name == "spool_keep_free") target = &settings.keepFreeBytes;
        if (target == nullptr) {
            problems->push_back({number, "unknown setting '" + name + "'"});
            continue;
        }
        const std::optional<uint64_t> bytes = parseByteSize(value);
        if (!bytes || (target == &settings.spoolCapBytes && *bytes == 0)) {
            problems->push_back({number, "'" + value + "' is not a usable size for " + name});
            continue;
        }
        *target = bytes;
    }
    return settings;
}

EngineSettings loadEngineSettings(const std::string& engineDir) {
    const std::string path = joinPath(engineDir, kEngineSettingsName);
    std::string text;
    switch (readFileLimited(path, kMaxSettingsBytes, &text)) {
    case ReadStatus::kOk:
        break;
    case ReadStatus::kMissing:
        return EngineSettings();
    default:
        LXFB_LOG(kLogWarning, 0, "cannot read %s, using the default settings", path.c_str());
        return EngineSettings();
    }
    std::vector<SettingsProblem> problems;
    EngineSettings settings = parseEngineSettings(text, &problems);
    for (const SettingsProblem& problem : problems)
        LXFB_LOG(kLogWarning, 0, "%s line %u ignored: %s", path.c_str(), problem.line,
                 problem.text.c_str());
    return settings;
}

bool fileSystemSpace(const std::string& dir, SpaceFigures* out) {
    struct statvfs figures {};
    if (::statvfs(dir.c_str(), &figures) != 0) return false;
    // f_bavail leaves out blocks reserved for privileged users, and both counts are in units of
    // f_frsize. Widening before the product avoids overflow where these types have 32 bits.
    out->freeBytes = static_cast<uint64_t>(figures.f_bavail) * figures.f_frsize;
    out->totalBytes = static_cast<uint64_t>(figures.f_blocks) * figures.f_frsize;
    return true;
}

uint64_t defaultSpoolCap(uint64_t freeBytes) {
    return std::min(freeBytes / 10, kDefaultSpoolCapCeiling);
}

uint64_t defaultKeepFree(uint64_t totalBytes) {
    return std::min(totalBytes / 20, uint64_t{1} << 30);
}

}  // namespace lxfb
