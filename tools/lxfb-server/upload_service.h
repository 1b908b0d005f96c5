#ifndef LXFB_SERVER_UPLOAD_SERVICE_H
#define LXFB_SERVER_UPLOAD_SERVICE_H

#include <cstdint>
#include <string>

#include "lxfb_upload.pb.h"
#include "record_store.h"

namespace lxfb_server {

struct UploadReply {
  int status = 500;
  std::string content_type = "text/plain";
  std::string body;
  uint32_t stored = 0;  // for the request log and the metrics
  uint32_t duplicates = 0;
  int64_t commit_micros = 0;  // time the database spent committing
};

// Turns one decoded batch into stored records and the answer to send.
class UploadService {
 public:
  explicit UploadService(RecordStore& store) : store_(store) {}

  UploadReply StoreBatch(const lxfb::upload::Batch& batch, const std::string& client_subject);

  RecordStore& store() { return store_; }

 private:
  RecordStore& store_;
};

}  // namespace lxfb_server

#endif
