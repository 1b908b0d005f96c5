#include "batch_decoder.h"

namespace lxfb_server {
namespace {

// A GUID is the engine's 36-byte UUID text; anything far longer is not one.
constexpr size_t kMaxGuidBytes = 128;

}  // namespace

std::string DecodeBatch(const std::string& body, lxfb::upload::Batch& batch) {
  // ParseFromString also fails when a required field is missing.
  if (!batch.ParseFromString(body)) return "body is not a complete lxfb.upload.Batch";
  // The GUID is half of every record's key: an empty one would merge machines.
  if (batch.guid().empty()) return "batch has an empty guid";
  if (batch.guid().size() > kMaxGuidBytes) return "batch guid is too long";
  return {};
}

}  // namespace lxfb_server
