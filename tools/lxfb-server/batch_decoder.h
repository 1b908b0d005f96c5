#ifndef LXFB_SERVER_BATCH_DECODER_H
#define LXFB_SERVER_BATCH_DECODER_H

#include <string>

#include "lxfb_upload.pb.h"

namespace lxfb_server {

// Parses an uncompressed request body into `batch`; returns "" or the reason
// the body is refused.
std::string DecodeBatch(const std::string& body, lxfb::upload::Batch& batch);

}  // namespace lxfb_server

#endif
