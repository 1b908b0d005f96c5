#ifndef LXFB_SERVER_PG_COPY_ROWS_H
#define LXFB_SERVER_PG_COPY_ROWS_H

#include <string>

#include "lxfb_upload.pb.h"
#include "store/record_store.h"

namespace lxfb_server {

// The records table's rows in binary COPY format, in the column order of
// PgCopyRecordsSql: a header, one tuple per record, a trailer.
class PgCopyRows {
public:
    void Start();
    void Add(const PendingBatch& pending, const lxfb::upload::Record& record);
    // The finished stream; valid until the next Start.
    const std::string& Finish();
    size_t rows() const { return rows_; }

private:
    void Bytes(std::string_view bytes);
    void OptionalBytes(bool present, const std::string& bytes);
    void Int64(int64_t value);
    void Null();

    std::string buffer_;  // keeps its memory from one group to the next
    size_t rows_ = 0;
};

}  // namespace lxfb_server

#endif
