#ifndef LXFB_SERVER_TEXT_ENCODING_H
#define LXFB_SERVER_TEXT_ENCODING_H

#include <cstdint>
#include <string>

namespace lxfb_server {

std::string Hex(const std::string& bytes);
std::string Base64(const std::string& bytes);

// A value for a key=value line: as it is when that is unambiguous, else in
// double quotes with C-style escapes (valid UTF-8 beyond ASCII stays as it is).
std::string QuoteIfNeeded(const std::string& value);

// Whether `bytes` is valid UTF-8 without control characters other than tab,
// line feed and carriage return: text a person can read.
bool IsReadableText(const std::string& bytes);
// Always in double quotes, escaped as QuoteIfNeeded does.
std::string QuoteText(const std::string& value);

// "2026-12-22T15:39:02.123Z"
std::string UtcTimestampMs(int64_t unix_ms);

}  // namespace lxfb_server

#endif
