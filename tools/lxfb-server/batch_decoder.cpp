#include "batch_decoder.h"

namespace lxfb_server {

std::string DecodeBatch(const std::string& body, lxfb::upload::Batch& batch) {
  // ParseFromString also fails when a required field is missing.
  if (!batch.ParseFromString(body)) return "body is not a complete lxfb.upload.Batch";
  // The GUID is half of every record's key: an empty one would merge machines.
  if (batch.guid().empty()) return "batch has an empty guid";
  return {};
}

}  // namespace lxfb_server
