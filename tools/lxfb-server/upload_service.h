#ifndef LXFB_SERVER_UPLOAD_SERVICE_H
#define LXFB_SERVER_UPLOAD_SERVICE_H

#include <cstdint>
#include <string>

#include "record_store.h"

namespace lxfb_server {

struct UploadReply {
  int status = 500;
  std::string content_type = "text/plain";
  std::string body;
  uint32_t stored = 0;  // for the request log
  uint32_t duplicates = 0;
};

// Turns one uncompressed batch body into stored records and the answer to send.
class UploadService {
 public:
  explicit UploadService(RecordStore& store) : store_(store) {}

  UploadReply HandleBatch(const std::string& body, const std::string& client_subject);

 private:
  RecordStore& store_;
};

}  // namespace lxfb_server

#endif
