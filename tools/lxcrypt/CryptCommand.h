// The work of lxcrypt, apart from its argument parsing.
#ifndef LXCRYPT_CRYPT_COMMAND_H
#define LXCRYPT_CRYPT_COMMAND_H

#include <iosfwd>
#include <string>

namespace lxcrypt {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2 };

// The TEXT argument: "-" reads standard input (one trailing newline
// dropped). False when the text is too long for the settings buffers.
bool ReadText(const std::string& argument, std::istream& in, std::string& text);

// Writes the enciphered or plain form and a newline to `out`; a failure is
// explained on `err`.
ExitCode Encrypt(const std::string& text, std::ostream& out, std::ostream& err);
ExitCode Decrypt(const std::string& text, std::ostream& out, std::ostream& err);

}  // namespace lxcrypt

#endif  // LXCRYPT_CRYPT_COMMAND_H
