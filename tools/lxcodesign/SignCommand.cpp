/*
 * Implements the sign command: it parses the arguments, loads the PEM files into an identity, and
 * passes that with the target path to the ELF signer. The file is handed to the signer after the
 * options have been checked and the key material has been read, so a bad command line or an
 * unreadable key ends the run earlier. Errors go to standard error and share one exit status.
 */
#include "SignCommand.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "ElfSigner.h"

namespace lxcodesign {

bool ReadTextFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    // An empty file counts as success with an empty string: inserting no characters sets the fail
    // bit of text, not of in.
    text << in.rdbuf();
    out = text.str();
    return static_cast<bool>(in) || in.eof();
}

int RunSign(const std::vector<std::string>& args) {
    std::string key, cert, chain, tsaKey, tsaCert, tsaChain, file;
    // Maps an option to the variable that receives its path, so a new file option needs a variable
    // and a row here.
    const std::pair<const char*, std::string*> fileOptions[] = {{"--key", &key},
                                                                {"--cert", &cert},
                                                                {"--chain", &chain},
                                                                {"--timestamp-key", &tsaKey},
                                                                {"--timestamp-cert", &tsaCert},
                                                                {"--timestamp-chain", &tsaChain}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string* target = nullptr;
        for (const auto& option : fileOptions)
            if (a == option.first) target = option.second;
        // The next argument is taken as the path even if it starts with a dash. A repeated option
        // overwrites the earlier path.
        if (target) {
            if (i + 1 >= args.size()) {
                std::cerr << "lxcodesign sign: " << a << " needs a file\n";
                return kExitUsage;
            }
            *target = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "lxcodesign sign: unknown option " << a << "\n";
            return kExitUsage;
        } else if (file.empty()) {
            file = a;
        } else {
            std::cerr << "lxcodesign sign: one file only\n";
            return kExitUsage;
        }
    }
    // The time-stamp key and certificate must come together or not at all, and a chain without
    // them is refused. That lets the code below test tsaKey alone. An option given an empty path
    // counts as not given.
    if (key.empty() || cert.empty() || file.empty() || tsaKey.empty() != tsaCert.empty() ||
        (tsaKey.empty() && !tsaChain.empty())) {
        std::cerr << "usage: lxcodesign sign --key KEY.pem --cert CERT.pem [--chain CHAIN.pem]\n"
                     "         [--timestamp-key TSA-KEY.pem --timestamp-cert TSA-CERT.pem\n"
                     "          [--timestamp-chain TSA-CHAIN.pem]] FILE\n";
        return kExitUsage;
    }
    lum::obrix::LxElfSigningIdentity identity;
    if (!ReadTextFile(key, identity.keyPem) || !ReadTextFile(cert, identity.certPem) ||
        (!chain.empty() && !ReadTextFile(chain, identity.chainPem))) {
        std::cerr << "lxcodesign sign: cannot read the signing identity\n";
        return kExitUsage;
    }
    // Without a time-stamp key, identity.timeStamp is left as constructed.
    if (!tsaKey.empty()) {
        lum::obrix::LxTimeStampIdentity authority;
        if (!ReadTextFile(tsaKey, authority.keyPem) || !ReadTextFile(tsaCert, authority.certPem) ||
            (!tsaChain.empty() && !ReadTextFile(tsaChain, authority.chainPem))) {
            std::cerr << "lxcodesign sign: cannot read the time-stamp authority\n";
            return kExitUsage;
        }
        identity.timeStamp = authority;
    }
    std::string error;
    // A signing failure ends with status 2, like a usage error, and not with kExitRefused.
    if (!lum::obrix::LxSignElfFile(file, identity, error)) {
        std::cerr << "lxcodesign sign: " << error << "\n";
        return kExitUsage;
    }
    return kExitOk;
}

}  // namespace lxcodesign
