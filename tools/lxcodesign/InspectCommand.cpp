// `lxcodesign verify` and `lxcodesign info`: the product's inspector on one
// file, with the verdict as exit status or the filled record as output.
#include <Security/SecLinuxExtensions.h>
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "LxSignatrue.h"
#include "SignCommand.h"

namespace lxcodesign {

namespace {

struct InspectOptions {
    std::string anchors;
    bool resources = false;
    bool json = false;
    std::string file;
};

bool ParseInspectArgs(const char* command, const std::vector<std::string>& args, bool allowJson,
                      InspectOptions& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--anchors") {
            if (i + 1 >= args.size()) {
                std::cerr << "lxcodesign " << command << ": --anchors needs a file\n";
                return false;
            }
            out.anchors = args[++i];
        } else if (a == "--resources") {
            out.resources = true;
        } else if (a == "--json" && allowJson) {
            out.json = true;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "lxcodesign " << command << ": unknown option " << a << "\n";
            return false;
        } else if (out.file.empty()) {
            out.file = a;
        } else {
            std::cerr << "lxcodesign " << command << ": one file only\n";
            return false;
        }
    }
    if (out.file.empty()) {
        std::cerr << "lxcodesign " << command << ": no file given\n";
        return false;
    }
    return true;
}

bool Readable(const std::string& path, const char* command) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::cerr << "lxcodesign " << command << ": cannot open " << path << "\n";
        return false;
    }
    close(fd);
    return true;
}

struct Inspection {
    int result = 0;
    bool verdict = false;
    std::string obtainedFrom;
    lum::obrix::SignInfo info;
};

// 2 for usage and I/O errors, else 0 with `out` filled.
int Inspect(const char* command, const std::vector<std::string>& args, bool allowJson, InspectOptions& options,
            Inspection& out) {
    if (!ParseInspectArgs(command, args, allowJson, options)) return 2;
    if (!Readable(options.file, command)) return 2;
    if (!options.anchors.empty()) {
        if (!Readable(options.anchors, command)) return 2;
        SecLinuxSetAnchorsFile(options.anchors.c_str());
    }
    lum::obrix::LxSignatrue inspector;
    out.result = inspector.isFileSigned(options.file.c_str(), options.resources, out.verdict, &out.info);
    out.obtainedFrom = inspector.getObtainedFrom();
    return 0;
}

nlohmann::json ToJson(const Inspection& in) {
    const lum::obrix::SignInfo& info = in.info;
    nlohmann::json j;
    j["verdict"] = in.verdict;
    j["obtained_from"] = in.obtainedFrom;
    j["result"] = in.result;
    if (info.has_valid()) j["valid"] = info.valid();
    if (info.has_valid_resource()) j["valid_resource"] = info.valid_resource();
    if (info.has_flags()) j["flags"] = info.flags();
    if (info.has_identifier()) j["identifier"] = info.identifier();
    if (info.authority_size() > 0) j["authority"] = std::vector<std::string>(info.authority().begin(), info.authority().end());
    if (info.has_team_identifer()) j["team_identifer"] = info.team_identifer();
    if (info.has_entitlements()) j["entitlements"] = info.entitlements();
    if (info.has_system_return()) j["system_return"] = info.system_return();
    if (info.publickeysha256_size() > 0)
        j["publickeysha256"] =
            std::vector<std::string>(info.publickeysha256().begin(), info.publickeysha256().end());
    return j;
}

void PrintText(const Inspection& in) {
    // The same fields as the JSON form, one "key: value" line each.
    const nlohmann::json j = ToJson(in);
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (it.value().is_array()) {
            for (const auto& element : it.value()) std::cout << it.key() << ": " << element.get<std::string>() << "\n";
        } else if (it.value().is_string()) {
            std::cout << it.key() << ": " << it.value().get<std::string>() << "\n";
        } else {
            std::cout << it.key() << ": " << it.value().dump() << "\n";
        }
    }
}

}  // namespace

int RunVerify(const std::vector<std::string>& args) {
    InspectOptions options;
    Inspection inspection;
    if (int status = Inspect("verify", args, false, options, inspection)) return status;
    if (inspection.result != 0) return 2;
    std::cout << options.file << ": " << (inspection.verdict ? "accepted" : "not accepted") << "\n";
    return inspection.verdict ? 0 : 1;
}

int RunInfo(const std::vector<std::string>& args) {
    InspectOptions options;
    Inspection inspection;
    if (int status = Inspect("info", args, true, options, inspection)) return status;
    if (options.json)
        std::cout << ToJson(inspection).dump(2) << "\n";
    else
        PrintText(inspection);
    return inspection.result == 0 ? 0 : 2;
}

}  // namespace lxcodesign
