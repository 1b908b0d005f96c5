// One record as stored in a spool segment:
//   u32 magic "LXSP" | u32 payload length | u32 CRC-32 of (length, payload) | payload
// all little-endian. The CRC covers the length so a damaged length is caught
// instead of sending the reader astray.
//
// A frame is written in place in a shared mapping while other frames are
// written beside it: its length first (before the next frame may be placed
// after it), then the payload and the CRC, then the magic, whose first byte
// is stored last. Until that byte is stored the frame is uncommitted: its
// first byte is 0, and its length tells where the next frame begins.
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

// Writing a frame in place at `frame` (kFrameHeaderSize + n bytes of room):
// placeFrameLength() first, then the payload at frame + kFrameHeaderSize,
// then commitFrame(), which makes the whole frame visible to a thread that
// sees frameCommitted() true.
void placeFrameLength(char* frame, size_t payloadSize);
void commitFrame(char* frame, size_t payloadSize);
bool frameCommitted(const char* frame);
uint32_t frameCrc(const char* lengthBytes, const char* payload, size_t payloadSize);

enum class FrameStatus {
    kFrame,       // a whole, intact frame
    kEnd,         // no bytes left
    kTruncated,   // bytes end inside a frame (torn final write)
    kCorrupt,     // bad magic, length over the limit, or CRC mismatch
    kUncommitted, // placed but never committed (its writer died): skip frameSize bytes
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
