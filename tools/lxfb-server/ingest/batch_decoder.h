#ifndef LXFB_SERVER_BATCH_DECODER_H
#define LXFB_SERVER_BATCH_DECODER_H

#include <cstddef>
#include <string>
#include <string_view>

#include "lxfb_upload.pb.h"

namespace lxfb_server {

// Parses an uncompressed request body into `batch`; returns "" or the reason
// the body is refused.
std::string DecodeBatch(std::string_view body, lxfb::upload::Batch& batch);

// "" when no record of the serialized batch is over `max_record_bytes`, else
// which one is. Looks only at the records' lengths; a malformed body is left
// for DecodeBatch to refuse.
std::string CheckRecordSizes(std::string_view body, size_t max_record_bytes);

}  // namespace lxfb_server

#endif
