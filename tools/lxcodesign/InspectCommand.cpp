// `lxcodesign verify` and `lxcodesign info`: the product's inspector on one
// file, with the verdict as exit status and its reason, or the signature's
// description as output.
#include <Security/SecLinuxExtensions.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "HexText.h"
#include "InspectReport.h"
#include "LxSignatrue.h"
#include "LxUtil.h"
#include "SignCommand.h"
#include "SignatureLayout.h"
#include "StatusNames.h"
#include "install_layout.h"

namespace lxcodesign {

namespace {

// An empty string means "not given", which the parser and ChooseAnchors both test for.
struct InspectOptions {
    std::string anchors;
    bool resources = false;
    bool json = false;
    std::string file;
};

// Answers an error text, or "" when the arguments are usable. Options and the file may come in any
// order: in `--anchors a.pem --json lib.so` the index steps over a.pem, so lib.so is the only
// candidate for the file.
std::string ParseInspectArgs(const std::vector<std::string>& args, InspectOptions& out) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--anchors") {
            if (i + 1 >= args.size()) return "--anchors needs a file";
            // The value is taken as it stands, even when it begins with a dash.
            out.anchors = args[++i];
        } else if (a == "--resources") {
            out.resources = true;
        } else if (a == "--json") {
            out.json = true;
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (out.file.empty()) {
            out.file = a;
        } else {
            return "one file only";
        }
    }
    return out.file.empty() ? "no file given" : "";
}

// "" when `path` is a regular file that can be read, else why not.
std::string NotAFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes and a dangling one yields
    // the errno text.
    if (stat(path.c_str(), &st) != 0) return std::string("cannot open it: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return {};
}

// The trust anchors of the run: --anchors; the product root's store when a
// product root is set; else the store that came with lxcodesign.
std::string ChooseAnchors(const InspectOptions& options) {
    if (!options.anchors.empty()) return options.anchors;
    const char* root = std::getenv("LUMORANDIX_ROOT");
    if (root != nullptr && *root != '\0') {
        // A set product root decides alone: the bundled store is not tried after it, whether or
        // not this path exists.
        return LxProductPath(
            (std::string(lx_tools::kProductCommonDir) + lx_tools::kTrustAnchorsFile).c_str());
    }
    const std::string bundled = lx_tools::BundledTrustAnchors();
    char resolved[PATH_MAX];
    // In the build tree the bundled path contains "/..", which realpath removes before the path is
    // shown to the user. If that fails, the path is used unresolved.
    return !bundled.empty() && realpath(bundled.c_str(), resolved) != nullptr ? resolved : bundled;
}

// For a universal file some of whose architectures are signed: those that
// are not, since the check takes every architecture.
std::string UnsignedArchitectures(const FileFacts& facts) {
    // With x86_64 unsigned and arm64 signed the answer is "x86_64"; with both unsigned it is "",
    // because the plain unsigned message then says enough. A slice with a broken signature counts
    // as signed here, since only errSecCSUnsigned is collected.
    std::string unsignedOnes;
    bool someSigned = false;
    for (const SliceFacts& slice : facts.slices) {
        if (slice.status == errSecCSUnsigned)
            unsignedOnes += (unsignedOnes.empty() ? "" : ", ") + slice.architecture;
        else someSigned = true;
    }
    return someSigned ? unsignedOnes : std::string();
}

// Goes from the most specific explanation to the most general, so the order of the tests matters.
// It reads the verdict, status, facts, anchors and signer names, all of which Inspect must have
// filled before calling it.
std::string RefusalReason(const Inspection& in) {
    if (in.verdict) return {};
    const std::string unsignedSlices = UnsignedArchitectures(in.facts);
    if (in.status == errSecCSUnsigned && !unsignedSlices.empty()) {
        return NamedStatus(in.status) + ": the architecture(s) " + unsignedSlices +
               " carry no signature, and every architecture is checked.";
    }
    if (in.status != errSecSuccess) {
        std::string reason = NamedStatus(in.status);
        const std::string sentence = StatusSentence(in.status);
        if (!sentence.empty()) reason += ": " + sentence;
        // Trust depends on the anchors in use, so the message tells which store was consulted, or
        // that there was none.
        if (in.status == CSSMERR_TP_NOT_TRUSTED)
            reason += in.anchors.empty() ? " No trust anchors were found."
                                         : " Anchors: " + in.anchors + ".";
        return reason;
    }
    // From here on the status is success although the verdict is negative: the signature itself
    // holds, and only the question of who signed is left. No authority names means ad-hoc.
    if (in.info.authority_size() == 0)
        return "ad-hoc signature: valid, but it names no signer whose certificates could be "
               "trusted";
    return "the signer's certificate chain was not accepted";
}

// 2 for usage errors and files that are not files, else 0 with `out` filled.
int Inspect(const char* command, const std::vector<std::string>& args, InspectOptions& options,
            Inspection& out) {
    const std::string usage = ParseInspectArgs(args, options);
    if (!usage.empty()) {
        std::cerr << "lxcodesign " << command << ": " << usage << "\n";
        return kExitUsage;
    }
    const std::string problem = NotAFile(options.file);
    if (!problem.empty()) {
        std::cerr << "lxcodesign " << command << ": " << options.file << ": " << problem << "\n";
        return kExitUsage;
    }
    // Only a store named on the command line is checked here; a bad one is a usage error rather
    // than a refusal of the inspected file.
    if (!options.anchors.empty() && !NotAFile(options.anchors).empty()) {
        std::cerr << "lxcodesign " << command << ": cannot read the anchors " << options.anchors
                  << "\n";
        return kExitUsage;
    }
    out.anchors = ChooseAnchors(options);
    // Set before the inspector runs, so that its check can use these anchors. Without a store the
    // library keeps its own setting.
    if (!out.anchors.empty()) SecLinuxSetAnchorsFile(out.anchors.c_str());
    lum::obrix::LxSignatrue inspector;
    out.result =
        inspector.isFileSigned(options.file.c_str(), options.resources, out.verdict, &out.info);
    out.obtainedFrom = inspector.getObtainedFrom();
    // An absent status is replaced by an error code, because the field's default of 0 would read
    // as errSecSuccess and make `info` report success.
    out.status =
        out.info.has_system_return() ? out.info.system_return() : errSecCSStaticCodeNotFound;
    ReadFileFacts(options.file, out.facts, out.anchors);
    // Comes last, as the reason is worked out from the fields filled above.
    out.reason = RefusalReason(out);
    return out.result == 0 ? kExitOk : kExitUsage;
}

// "accepted: signed by NAME, origin Identified Developer"
std::string VerdictText(const Inspection& in) {
    // Relies on the reason that Inspect has stored. A positive verdict names only the first
    // authority, which stands for the signer.
    if (!in.verdict) return "not accepted: " + in.reason;
    std::string text = "accepted";
    if (in.info.authority_size() > 0) text += ": signed by " + in.info.authority(0) + ",";
    return text + " origin " + in.obtainedFrom;
}

// What the first CodeDirectory binds besides the code: Info.plist,
// resources, and the requirements in the requirement language.
void PrintSealedParts(const SliceFacts& slice) {
    // front() on an empty list would be undefined, so a slice without a CodeDirectory prints
    // nothing here.
    if (slice.codeDirectories.empty()) return;
    const CodeDirectoryFacts& cd = slice.codeDirectories.front();
    std::cout << "  Info.plist="
              << (cd.infoPlistHash.empty() ? "not bound" : "bound, hash " + cd.infoPlistHash)
              << "\n";
    std::cout << "  Sealed Resources="
              << (cd.resourcesHash.empty() ? "none" : "sealed, hash " + cd.resourcesHash) << "\n";
    if (!slice.hasRequirements) std::cout << "  Requirements=none\n";
    if (!slice.requirementsError.empty())
        std::cout << "  Requirements=unreadable: " << slice.requirementsError << "\n";
    // Each requirement carries its own error, so one that cannot be decoded does not hide the
    // others.
    for (const RequirementEntry& entry : slice.requirements)
        std::cout << "  " << entry.type << " => "
                  << (entry.error.empty() ? entry.text : "unreadable: " + entry.error) << "\n";
}

void PrintSlice(const SliceFacts& slice) {
    std::cout << "Architecture=" << slice.architecture << "\n";
    // Unsigned and unreadable slices end early, since the fields printed below describe a
    // signature that was read.
    if (slice.status == errSecCSUnsigned) {
        std::cout << "  Signature=none\n";
        return;
    }
    if (slice.status != errSecSuccess) {
        std::cout << "  Signature=unreadable: " << NamedStatus(slice.status) << "\n";
        return;
    }
    for (size_t i = 0; i < slice.codeDirectories.size(); ++i) {
        const CodeDirectoryFacts& cd = slice.codeDirectories[i];
        // The first CodeDirectory is the primary one and also supplies the identifier line; those
        // after it are marked as alternates. With two of them, the identifier appears once and the
        // hash lines twice.
        const std::string prefix = i == 0 ? "  " : "  Alternate ";
        if (i == 0) std::cout << "  Identifier=" << cd.identifier << "\n";
        std::cout << prefix << "CodeDirectory v=" << HexNumber(cd.version)
                  << " flags=" << FlagsText(cd.flags) << " hashes=" << cd.codeSlots << "+"
                  << cd.specialSlots << " code-limit=" << cd.codeLimit << "\n";
        // The conversion to unsigned makes the stream print a number even where the field is a
        // byte, which would otherwise come out as a character. A page size of 0 is shown as
        // "none".
        std::cout << "  Hash type=" << HashTypeName(cd.hashType)
                  << " size=" << unsigned{cd.hashSize} << " page-size="
                  << (cd.pageSize == 0 ? std::string("none") : std::to_string(cd.pageSize)) << "\n";
        std::cout << "  CDHash " << HashTypeName(cd.hashType) << "=" << cd.cdHash << "\n";
        std::cout << "  CDHashFull sha256=" << cd.cdHashSha256 << "\n";
        std::cout << "  CodeDirectory offset=" << cd.offset << " size=" << cd.size << "\n";
        if (cd.runtimeVersion != 0)
            std::cout << "  Runtime Version=" << VersionText(cd.runtimeVersion) << "\n";
    }
    std::cout << "  Signature=" << SignatureKind(slice) << " size=" << slice.signatureSize << "\n";
    std::cout << "  Signing time=" << TimeText(slice.signingTime) << "\n";
    std::cout << "  Timestamp=" << TimeText(slice.timeStamp);
    // The note tells which moment the certificate chain is judged at: a time stamp counts only
    // when its authority is trusted, otherwise the present time applies.
    if (slice.timeStamp)
        std::cout << (slice.timeStampTrusted
                          ? " (trusted authority: the chain is judged at this time)"
                          : " (authority not trusted: the chain is judged now)");
    std::cout << "\n";
    PrintSealedParts(slice);
}

void PrintText(const Inspection& in, const std::string& file) {
    const lum::obrix::SignInfo& info = in.info;
    std::cout << "Executable=" << file << "\n";
    std::cout << "Format=" << in.facts.format << "\n";
    for (const SliceFacts& slice : in.facts.slices) PrintSlice(slice);
    std::cout << "TeamIdentifier="
              << (info.team_identifer().empty() ? "not set" : info.team_identifer()) << "\n";
    if (info.authority_size() == 0) std::cout << "Authority=none\n";
    for (const std::string& name : info.authority()) std::cout << "Authority=" << name << "\n";
    const std::vector<SliceFacts>& slices = in.facts.slices;
    // The index may lie outside the list, for instance when there are no slices; the entitlements
    // are then empty and print as "none".
    const std::string entitlements =
        in.facts.describedSlice < slices.size() ? slices[in.facts.describedSlice].entitlements : "";
    if (entitlements.empty()) {
        std::cout << "Entitlements=none\n";
    } else {
        std::cout << "Entitlements=\n" << entitlements;
        // The text is printed as stored, so a missing final newline is added to keep "Anchors=" on
        // a line of its own.
        if (entitlements.back() != '\n') std::cout << "\n";
    }
    std::cout << "Anchors=" << (in.anchors.empty() ? "none" : in.anchors) << "\n";
    std::cout << "Verdict=" << VerdictText(in) << "\n";
}

}  // namespace

int RunVerify(const std::vector<std::string>& args) {
    InspectOptions options;
    Inspection in;
    if (int status = Inspect("verify", args, options, in)) return status;
    if (options.json) {
        // The replace handler substitutes bytes that are not valid UTF-8, such as those of an odd
        // file name; the default handler would throw instead.
        std::cout
            << VerdictJson(in, options.file).dump(2, ' ', false, Json::error_handler_t::replace)
            << "\n";
    } else {
        std::cout << options.file << ": " << VerdictText(in) << "\n";
    }
    // The exit status follows the verdict, so a valid ad-hoc signature that was not accepted ends
    // as refused.
    return in.verdict ? kExitOk : kExitRefused;
}

int RunInfo(const std::vector<std::string>& args) {
    InspectOptions options;
    Inspection in;
    if (int status = Inspect("info", args, options, in)) return status;
    if (options.json)
        std::cout << InfoJson(in, options.file).dump(2, ' ', false, Json::error_handler_t::replace)
                  << "\n";
    else PrintText(in, options.file);
    // Unlike `verify`, this follows the status of the signature and not the verdict: a valid
    // ad-hoc signature gives kExitOk here even when `verify` refuses it.
    return in.status == errSecSuccess ? kExitOk : kExitRefused;
}

}  // namespace lxcodesign
