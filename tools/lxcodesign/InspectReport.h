// What `lxcodesign verify` and `lxcodesign info` found about one file: the
// product inspector's verdict and record, and the signature's layout; and
// the one JSON shape both commands print it in (docs/lxcodesign-json.md).
#ifndef LXCODESIGN_INSPECT_REPORT_H
#define LXCODESIGN_INSPECT_REPORT_H

#include <nlohmann/json.hpp>

#include <ctime>
#include <optional>
#include <string>

#include "LxSignatrue.h"
#include "SignatureLayout.h"

namespace lxcodesign {

using Json = nlohmann::ordered_json;

struct Inspection {
    int result = 0;
    bool verdict = false;
    std::string obtainedFrom;
    lum::obrix::SignInfo info;
    FileFacts facts;
    std::string anchors;
    OSStatus status = errSecSuccess;  // of the validity check
    std::string reason;               // why the verdict is false
};

// "2026-12-31T23:59:59Z", or "none".
std::string TimeText(const std::optional<time_t>& when);

// The verdict: file, accepted, status, status_name, reason, obtained_from,
// anchors. All that `verify --json` prints, and how `info --json` begins.
Json VerdictJson(const Inspection& in, const std::string& file);

// The verdict followed by the signer's record and the layout of every
// architecture.
Json InfoJson(const Inspection& in, const std::string& file);

}  // namespace lxcodesign

#endif  // LXCODESIGN_INSPECT_REPORT_H
