#ifndef LXFB_SERVER_DURATION_TEXT_H
#define LXFB_SERVER_DURATION_TEXT_H

#include <chrono>
#include <optional>
#include <string>

namespace lxfb_server {

// "10s", "250ms", "2m", "1h", or a bare number of seconds.
std::optional<std::chrono::milliseconds> ParseDuration(const std::string& text);

// A decimal number in [min, max], nothing else.
std::optional<unsigned long long> ParseUnsigned(const std::string& text, unsigned long long min,
                                                unsigned long long max);

}  // namespace lxfb_server

#endif
