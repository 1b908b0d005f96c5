// lxcrypt encrypt TEXT | lxcrypt decrypt TEXT
#include <iostream>
#include <string>

#include "CryptCommand.h"
#include "LxUtil.h"
#include "install_layout.h"
#include "tool_version.h"

namespace {

const char kUsage[] =
    "usage: lxcrypt encrypt TEXT\n"
    "       lxcrypt decrypt TEXT\n"
    "       lxcrypt --version\n"
    "\n"
    "Enciphers a text for the settings files (for example an entry of the\n"
    "service's \"load_signature\" list, or a proxy password), or deciphers one.\n"
    "TEXT \"-\" reads the text from standard input, so that a secret need not\n"
    "stand on the command line. The key is this machine's, under the product\n"
    "root ($LUMORANDIX_ROOT, else the installation lxcrypt belongs to); it is\n"
    "made on first use.\n"
    "\n"
    "Exit status: 0 done, 1 the text could not be enciphered or deciphered,\n"
    "2 wrong arguments.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return lxcrypt::kOk;
    }
    if (argc == 2 && lx_tools::IsVersionOption(argv[1])) {
        lx_tools::PrintVersion("lxcrypt");
        return lxcrypt::kOk;
    }
    // The key of the installation this lxcrypt belongs to, as obrix-host
    // uses it, not one made under the file system's root.
    lx_tools::DefaultProductRootToInstallation();
    const std::string command = argc == 3 ? argv[1] : "";
    if (command != "encrypt" && command != "decrypt") {
        std::cerr << kUsage;
        return lxcrypt::kUsage;
    }
    // lxcrypt says itself what went wrong, in one line: the utility
    // library's own lines on stderr would repeat it.
    LxSetUtilDebugLevel(0);
    std::string text;
    if (!lxcrypt::ReadText(argv[2], std::cin, text)) {
        std::cerr << "lxcrypt: the text must be shorter than 40960 bytes and hold no NUL\n";
        return lxcrypt::kFailed;
    }
    return command == "encrypt" ? lxcrypt::Encrypt(text, std::cout, std::cerr)
                                : lxcrypt::Decrypt(text, std::cout, std::cerr);
}
