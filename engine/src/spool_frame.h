// One record as stored in a spool segment:
//   u32 magic "LXSP" | u32 payload length | u32 CRC-32 of (length, payload) | payload
// all little-endian. The CRC covers the length so a damaged length is caught
// instead of sending the reader astray.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lxfb {

constexpr size_t kFrameHeaderSize = 12;

std::string encodeFrame(const std::string& payload);
// The 12 header bytes of the frame that holds `payload`.
void encodeFrameHeader(std::string_view payload, char out[kFrameHeaderSize]);

enum class FrameStatus {
    kFrame,       // a whole, intact frame
    kEnd,         // no bytes left
    kTruncated,   // bytes end inside a frame (torn final write)
    kCorrupt,     // bad magic, length over the limit, or CRC mismatch
};

struct FrameView {
    const char* payload = nullptr;
    size_t payloadSize = 0;
    size_t frameSize = 0;
};

FrameStatus decodeFrame(const char* data, size_t available, size_t maxPayload, FrameView* out);

// Fixed-size state files: payload + CRC-32, all little-endian.
std::string sealState(const std::string& payload);
bool openState(const std::string& bytes, size_t payloadSize, std::string* payload);

void putLe32(std::string* out, uint32_t value);
void putLe64(std::string* out, uint64_t value);
uint32_t getLe32(const char* p);
uint64_t getLe64(const char* p);

}  // namespace lxfb
