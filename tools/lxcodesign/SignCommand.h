// `lxcodesign sign`: appends (or replaces) the embedded ELF signature.
#ifndef LXCODESIGN_SIGN_COMMAND_H
#define LXCODESIGN_SIGN_COMMAND_H

#include <string>
#include <vector>

namespace lxcodesign {

enum ExitStatus {
    kExitOk = 0,
    kExitRefused = 1,  // unsigned, invalid or not accepted
    kExitUsage = 2,    // not a file, an I/O error or a usage error
};

// Exit status: 0 signed, 2 usage or I/O error.
int RunSign(const std::vector<std::string>& args);

// Exit status as `lxcodesign verify` / `lxcodesign info` define it.
int RunVerify(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);

bool ReadTextFile(const std::string& path, std::string& out);

}  // namespace lxcodesign

#endif  // LXCODESIGN_SIGN_COMMAND_H
