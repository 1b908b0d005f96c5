/*
 * Takes a text from an argument or a stream and enciphers or deciphers it through library calls
 * that work on fixed character buffers. ReadText enforces the size limit those buffers depend on,
 * so it has to succeed before the other two run. Results go to `out`, explanations of failures to
 * `err`.
 */
#include "CryptCommand.h"

#include <istream>
#include <ostream>
#include <vector>

#include "LxUtil.h"

namespace lxcrypt {

namespace {

// The size of the buffers the plug-in and the service keep these texts in.
constexpr size_t kBufferBytes = 40960;

}  // namespace

bool ReadText(const std::string& argument, std::istream& in, std::string& text) {
    if (argument != "-") {
        text = argument;
        return text.size() < kBufferBytes;
    }
    text.clear();
    char chunk[4096];
    // Read one chunk past the limit at most, enough to know it was passed.
    while (text.size() < kBufferBytes + 2 && in) {
        // A short last read puts the stream in a failed state, yet gcount still reports its bytes,
        // so they are appended before the loop tests the stream.
        in.read(chunk, sizeof chunk);
        text.append(chunk, static_cast<size_t>(in.gcount()));
    }
    // Drops one line end, LF or CRLF. The loop's + 2 allows for it: 40959 bytes plus CRLF still
    // pass.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text.size() < kBufferBytes && text.find('\0') == std::string::npos;
}

ExitCode Encrypt(const std::string& text, std::ostream& out, std::ostream& err) {
    std::vector<char> enciphered(kBufferBytes, '\0');
    if (NewEncryptStr(text.c_str(), enciphered.data(), static_cast<int>(enciphered.size())) != 0) {
        const std::string fault = LxCipherKeyFault();
        if (!fault.empty()) err << "lxcrypt: " << fault << "\n";
        else err << "lxcrypt: cannot encipher the text (too long for the settings)\n";
        return kFailed;
    }
    out << enciphered.data() << '\n';
    return kOk;
}

ExitCode Decrypt(const std::string& text, std::ostream& out, std::ostream& err) {
    std::vector<char> buffer(kBufferBytes, '\0');
    // The text is shorter than the buffer, so a zero byte remains to end it. Deciphering happens
    // in place.
    std::copy(text.begin(), text.end(), buffer.begin());
    if (NewDecryptStr(buffer.data()) != 0) {
        const std::string fault = LxCipherKeyFault();
        if (!fault.empty()) err << "lxcrypt: " << fault << "\n";
        else err << "lxcrypt: not a text enciphered on this machine\n";
        return kFailed;
    }
    out << buffer.data() << '\n';
    return kOk;
}

}  // namespace lxcrypt
