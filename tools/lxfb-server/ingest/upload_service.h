#ifndef LXFB_SERVER_UPLOAD_SERVICE_H
#define LXFB_SERVER_UPLOAD_SERVICE_H

#include <cstdint>
#include <string>

#include "lxfb_upload.pb.h"
#include "store/record_store.h"

namespace lxfb_server {

struct UploadReply {
    int status = 500;
    std::string content_type = "text/plain";
    std::string body;
    uint32_t stored = 0;  // for the request log and the metrics
    uint32_t duplicates = 0;
    int64_t commit_micros = 0;  // time the database spent committing
};

// Turns decoded batches into stored records and answers.
class UploadService {
public:
    explicit UploadService(RecordStore& store) : store_(store) {}

    // Hands `pending` (batch and client subject set) to the store, received
    // now; pending.done runs once it is committed or refused.
    void Submit(PendingBatch& pending);
    // The answer for `batch`, whose transaction ended with `result`.
    static UploadReply ReplyTo(const lxfb::upload::Batch& batch, const StoreResult& result);

    RecordStore& store() { return store_; }

private:
    RecordStore& store_;
};

}  // namespace lxfb_server

#endif
