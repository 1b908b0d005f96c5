#include "text_encoding.h"

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <limits>

namespace lxfb_server {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (unsigned char byte : bytes) {
    // High half first: the byte 0x2f becomes "2f". The loop variable is unsigned so that the shift
    // cannot yield a negative index.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock takes an int length; encode in slices that fit.
  constexpr size_t kSlice = 3u << 20;  // a multiple of 3: no padding mid-way
  std::string text;
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    const size_t length = std::min(kSlice, bytes.size() - at);
    // Four characters for each started group of 3 bytes, plus one for the NUL that EVP_EncodeBlock
    // writes. A length of 4 needs 8 + 1; the returned count leaves out the NUL.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                        reinterpret_cast<const unsigned char*>(&bytes[at]),
                                        static_cast<int>(length));
    text.append(out.data(), static_cast<size_t>(written));
  }
  return text;
}

std::string QuoteIfNeeded(const std::string& value) {
  bool plain = !value.empty();
  for (unsigned char c : value) {
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '\\' || c == '=') plain = false;
  }
  if (plain) return value;
  std::string text = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      text.push_back('\\');
      text.push_back(static_cast<char>(c));
    } else if (c < ' ' || c >= 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  return text + "\"";
}

std::string UtcTimestampMs(int64_t unix_ms) {
  const std::time_t seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm parts{};
  // A time that gmtime_r cannot represent is returned as its plain number.
  if (gmtime_r(&seconds, &parts) == nullptr) return std::to_string(unix_ms);
  char text[48];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // Appends over the NUL left by strftime; 1500 gives 1970-01-01T00:00:01.500Z.
  std::snprintf(text + length, sizeof text - length, ".%03dZ",
                static_cast<int>(((unix_ms % 1000) + 1000) % 1000));
  return text;
}

}  // namespace lxfb_server
