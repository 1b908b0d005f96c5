// lxcodesign: signs ELF files with the embedded signature, and checks and
// describes code signatures with the product's own inspector.
#include <iostream>
#include <string>
#include <vector>

#include "SignCommand.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  lxcodesign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem] FILE\n"
    "  lxcodesign verify [--anchors FILE] [--resources] FILE\n"
    "  lxcodesign info [--json] [--anchors FILE] [--resources] FILE\n"
    "\n"
    "verify exits 0 when the signature is accepted, 1 when it is not, and 2 on\n"
    "a usage or I/O error. --anchors replaces the trust store for this run.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string command = args.front();
    args.erase(args.begin());
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (command == "sign") return lxcodesign::RunSign(args);
    if (command == "verify") return lxcodesign::RunVerify(args);
    if (command == "info") return lxcodesign::RunInfo(args);
    std::cerr << "lxcodesign: unknown command " << command << "\n" << kUsage;
    return 2;
}
