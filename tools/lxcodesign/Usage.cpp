/*
 * Holds the help texts of the tool and its sign, verify and info commands as constant character
 * arrays. Each is one literal joined from adjacent pieces, so a line ends only where "\n" is
 * written and the wrapping is done by hand. The texts describe options, output fields and exit
 * statuses that other code carries out, so a change there needs the matching change here.
 */
#include "Usage.h"

namespace lxcodesign {

// A const array at namespace scope has internal linkage by default. The extern declarations in
// Usage.h make these visible to other sources, so that include has to stay. The synopsis lines and
// exit statuses here are repeated in the command texts below and must agree with them.
const char kToolHelp[] =
    "usage:\n"
    "  lxcodesign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem]\n"
    "                  [--timestamp-key TSA-KEY.pem --timestamp-cert TSA-CERT.pem\n"
    "                   [--timestamp-chain TSA-CHAIN.pem]] FILE\n"
    "  lxcodesign verify [--json] [--anchors FILE] [--resources] FILE\n"
    "  lxcodesign info [--json] [--anchors FILE] [--resources] FILE\n"
    "  lxcodesign --version\n"
    "\n"
    "Signs ELF files with the embedded signature the product checks, and checks\n"
    "or describes the code signature of any file with the product's own\n"
    "inspector. Run 'lxcodesign COMMAND --help' for one command.\n"
    "\n"
    "Exit status: 0 success (verify: accepted; info: a valid signature), 1 the\n"
    "file is unsigned or its signature is invalid or not accepted, 2 the file is\n"
    "no regular file that can be read, or a usage error.\n";

// The nested brackets carry meaning: the time-stamp key and certificate are given together, and
// the time-stamp chain only along with them. The same nesting stands in kToolHelp.
const char kSignHelp[] =
    "usage: lxcodesign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem]\n"
    "         [--timestamp-key TSA-KEY.pem --timestamp-cert TSA-CERT.pem\n"
    "          [--timestamp-chain TSA-CHAIN.pem]] FILE\n"
    "\n"
    "Appends the signature to the ELF file FILE, or replaces the one it has: a\n"
    "CMS SignedData made with KEY.pem over every byte of the file, carrying\n"
    "CERT.pem and the certificates of CHAIN.pem. The file is written beside the\n"
    "original and renamed over it. A damaged signature, or a file that is not\n"
    "ELF, is refused (exit status 2).\n"
    "\n"
    "  --timestamp-key K, --timestamp-cert C\n"
    "                a local time-stamp authority (its certificate must carry\n"
    "                the timeStamping usage) signs an RFC 3161 token over the\n"
    "                signature at the current time; the token is attached, and\n"
    "                a checker that trusts the authority judges the chain at\n"
    "                that time instead of now\n"
    "  --timestamp-chain F  further certificates the token carries\n"
    "\n"
    "The signing-time attribute is written too, but only for display: the\n"
    "signer chooses it, so no checker trusts it.\n";

// This is the one full description of --anchors and --resources, since kInfoHelp refers back to
// it; wording changed here speaks for both commands. The anchors text gives an order of
// precedence: the option, then the product root's store, then the installed one.
const char kVerifyHelp[] =
    "usage: lxcodesign verify [--json] [--anchors FILE] [--resources] FILE\n"
    "\n"
    "Answers whether the product's inspector accepts FILE's code signature: valid\n"
    "and signed by a chain that leads to a trusted anchor. When it does not, the\n"
    "status of the check is named and a sentence says why.\n"
    "\n"
    "  --json        one JSON object: file, accepted, status, status_name, reason,\n"
    "                obtained_from, anchors\n"
    "  --anchors F   trust the code-signing anchors in the PEM file F for this run;\n"
    "                without it the product root's store ($LUMORANDIX_ROOT), or,\n"
    "                with no product root, the store installed with lxcodesign\n"
    "  --resources   also run the full check that includes sealed resources\n"
    "\n"
    "Exit status: 0 accepted, 1 not accepted, 2 not a file or a usage error.\n";

// The exit statuses differ from those of verify on purpose: a valid signature whose chain leads to
// no trusted anchor gives 0 here but 1 there. The --json text likewise builds on the field list in
// kVerifyHelp and names just the fields that follow it.
const char kInfoHelp[] =
    "usage: lxcodesign info [--json] [--anchors FILE] [--resources] FILE\n"
    "\n"
    "Describes FILE's code signature: the executable and its format, then per\n"
    "architecture its identifier, CodeDirectory (version, flags by name and in\n"
    "hex, slots, code limit, hash type, page size, cdhash and its full SHA-256\n"
    "form, offset and size, runtime version), the kind and size of the\n"
    "signature, signing and time-stamp times, Info.plist and sealed resources,\n"
    "and the requirements in the requirement language; then the team\n"
    "identifier, the authority chain (leaf first), the entitlements as XML, and\n"
    "the verdict of the product's inspector with its reason. The signing time\n"
    "is shown only; a chain is judged at a trusted time stamp's time, else now.\n"
    "\n"
    "  --json        one JSON object: the verdict as verify --json gives it,\n"
    "                then format, identifier, flags, team_identifier, authority,\n"
    "                publickeysha256, valid, valid_resource, entitlements (XML)\n"
    "                and architectures (see docs/lxcodesign-json.md)\n"
    "  --anchors F   as for verify\n"
    "  --resources   as for verify\n"
    "\n"
    "Exit status: 0 a valid signature (trusted or not), 1 unsigned or invalid,\n"
    "2 not a file or a usage error.\n";

}  // namespace lxcodesign
