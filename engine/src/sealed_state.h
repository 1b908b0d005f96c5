// Fixed-size state files (the spool's cursor, the counters): payload +
// CRC-32, all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lxfb {

std::string sealState(const std::string& payload);
bool openState(const std::string& bytes, size_t payloadSize, std::string* payload);

void putLe32(std::string* out, uint32_t value);
void putLe64(std::string* out, uint64_t value);
uint32_t getLe32(const char* p);
uint64_t getLe64(const char* p);

// The CRC-32 of zlib (and gzip) over a, then b.
uint32_t crc32Of(const char* a, size_t aSize, const char* b = nullptr, size_t bSize = 0);

}  // namespace lxfb
