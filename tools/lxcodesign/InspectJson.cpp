/*
 * Turns the facts gathered about an inspected file into ordered JSON. InfoJson starts from the
 * object VerdictJson builds, adds the signer's record, then appends one object per slice, which in
 * turn nests one object per code directory. Several keys are left out when their fact is absent,
 * so a reader of the output must test for a key before using it.
 */
#include <cstdio>

#include "HexText.h"
#include "InspectReport.h"
#include "StatusNames.h"

namespace lxcodesign {
namespace {

Json CodeDirectoryJson(const CodeDirectoryFacts& cd) {
    Json j = {{"version", HexNumber(cd.version)},
              {"flags", cd.flags},
              {"flag_names", FlagNames(cd.flags)},
              {"identifier", cd.identifier},
              {"team_identifier", cd.teamId},
              {"hash_type", HashTypeName(cd.hashType)},
              {"hash_size", cd.hashSize},
              {"page_size", cd.pageSize},
              {"code_slots", cd.codeSlots},
              {"special_slots", cd.specialSlots},
              {"code_limit", cd.codeLimit},
              {"offset", cd.offset},
              {"size", cd.size},
              {"cdhash", cd.cdHash},
              {"cdhash_sha256", cd.cdHashSha256}};
    // Zero counts as no runtime version and leaves the key out; 0x0a0f04 would print as "10.15.4".
    if (cd.runtimeVersion != 0) j["runtime_version"] = VersionText(cd.runtimeVersion);
    return j;
}

// What the slot of the first CodeDirectory binds: {"bound": false}, or the
// hash it holds.
Json SlotJson(const char* boundKey, const std::string& hash) {
    // The flag is derived from the hash itself, so the two cannot disagree. The caller picks the
    // key, which lets "bound" and "sealed" share this code.
    Json j = {{boundKey, !hash.empty()}};
    if (!hash.empty()) j["hash"] = hash;
    return j;
}

Json SliceJson(const SliceFacts& slice) {
    Json j = {{"architecture", slice.architecture}, {"signature", SignatureKind(slice)}};
    // An unsigned slice is already told by signature "none"; the status name explains what lies
    // behind "unreadable".
    if (slice.status != errSecSuccess && slice.status != errSecCSUnsigned)
        j["status_name"] = StatusName(slice.status);
    Json directories = Json::array();
    for (const CodeDirectoryFacts& cd : slice.codeDirectories)
        directories.push_back(CodeDirectoryJson(cd));
    j["code_directories"] = directories;
    j["signature_size"] = slice.signatureSize;
    if (slice.signingTime) j["signing_time"] = TimeText(slice.signingTime);
    if (slice.timeStamp) {
        j["timestamp"] = TimeText(slice.timeStamp);
        j["timestamp_trusted"] = slice.timeStampTrusted;
    }
    // front() needs a non-empty vector, so a slice without code directories gets none of the keys
    // below.
    if (!slice.codeDirectories.empty()) {
        const CodeDirectoryFacts& primary = slice.codeDirectories.front();
        j["info_plist"] = SlotJson("bound", primary.infoPlistHash);
        j["sealed_resources"] = SlotJson("sealed", primary.resourcesHash);
        Json requirements = Json::object();
        // Entries are keyed by type, so a later entry of the same type replaces an earlier one.
        // One that could not be read shows as null.
        for (const RequirementEntry& entry : slice.requirements)
            requirements[entry.type] = entry.error.empty() ? Json(entry.text) : Json(nullptr);
        j["requirements"] = requirements;
        // An error of the whole set wins; otherwise the first failing entry is reported with its
        // type, as in "designated: cut short".
        std::string error = slice.requirementsError;
        for (const RequirementEntry& entry : slice.requirements)
            if (error.empty() && !entry.error.empty()) error = entry.type + ": " + entry.error;
        if (!error.empty()) j["requirements_error"] = error;
    }
    return j;
}

}  // namespace

std::string TimeText(const std::optional<time_t>& when) {
    if (!when) return "none";
    std::tm utc{};
    gmtime_r(&*when, &utc);
    // The format yields 20 characters for a four-digit year, plus the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

Json VerdictJson(const Inspection& in, const std::string& file) {
    return {{"file", file},         {"accepted", in.verdict},
            {"status", in.status},  {"status_name", StatusName(in.status)},
            {"reason", in.reason},  {"obtained_from", in.obtainedFrom},
            {"anchors", in.anchors}};
}

Json InfoJson(const Inspection& in, const std::string& file) {
    const lum::obrix::SignInfo& info = in.info;
    Json j = VerdictJson(in, file);
    j["format"] = in.facts.format;
    // Presence is tested rather than value, so a recorded 0 or false is still printed while an
    // unset field is left out.
    if (info.has_identifier()) j["identifier"] = info.identifier();
    if (info.has_flags()) j["flags"] = info.flags();
    if (info.has_team_identifer()) j["team_identifier"] = info.team_identifer();
    if (info.authority_size() > 0)
        j["authority"] = std::vector<std::string>(info.authority().begin(), info.authority().end());
    if (info.publickeysha256_size() > 0)
        j["publickeysha256"] =
            std::vector<std::string>(info.publickeysha256().begin(), info.publickeysha256().end());
    if (info.has_valid()) j["valid"] = info.valid();
    if (info.has_valid_resource()) j["valid_resource"] = info.valid_resource();
    const std::vector<SliceFacts>& slices = in.facts.slices;
    // The index is checked first because a file without slices has nothing to describe.
    if (in.facts.describedSlice < slices.size() &&
        !slices[in.facts.describedSlice].entitlements.empty())
        j["entitlements"] = slices[in.facts.describedSlice].entitlements;
    Json architectures = Json::array();
    for (const SliceFacts& slice : slices) architectures.push_back(SliceJson(slice));
    j["architectures"] = architectures;
    return j;
}

}  // namespace lxcodesign
