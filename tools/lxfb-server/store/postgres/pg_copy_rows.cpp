#include "store/postgres/pg_copy_rows.h"

#include "store/postgres/pg_binary.h"
#include "store/record_columns.h"
#include "store/record_identity.h"

namespace lxfb_server {
namespace {

// A buffer is kept between groups up to this size.
constexpr size_t kKeptBytes = 4u << 20;
// GUID, stream, sequence, day, batch id, the properties, blob, file name,
// file content, accepted, client subject, received.
constexpr int16_t kFields = 5 + static_cast<int16_t>(kPropertyColumns.size()) + 6;

}  // namespace

void PgCopyRows::Start() {
    // A rare large group does not keep its memory for every later one.
    if (buffer_.capacity() > kKeptBytes) std::string().swap(buffer_);
    buffer_.assign("PGCOPY\n\377\r\n\0", 11);
    AppendPgInt32(buffer_, 0);  // flags: no OIDs
    AppendPgInt32(buffer_, 0);  // no header extension
    rows_ = 0;
}

void PgCopyRows::Add(const PendingBatch& pending, const lxfb::upload::Record& record) {
    buffer_.push_back(static_cast<char>(kFields >> 8));
    buffer_.push_back(static_cast<char>(kFields & 0xff));
    Bytes(pending.batch->guid());
    Int64(static_cast<int64_t>(StreamOf(record)));
    Int64(static_cast<int64_t>(record.sequence()));
    AppendPgInt32(buffer_, 4);
    AppendPgInt32(buffer_, RecordDay(record));
    Int64(static_cast<int64_t>(pending.batch->batch_id()));
    for (const PropertyColumn& column : kPropertyColumns) {
        OptionalBytes((record.*column.has)(), (record.*column.get)());
    }
    OptionalBytes(record.has_blob(), record.blob());
    OptionalBytes(record.has_file_name(), record.file_name());
    OptionalBytes(record.has_file_content(), record.file_content());
    if (record.has_accepted_unix_ms()) {
        Int64(static_cast<int64_t>(record.accepted_unix_ms()));
    } else {
        Null();
    }
    OptionalBytes(!pending.client_subject->empty(), *pending.client_subject);
    Int64(pending.received_unix_ms);
    ++rows_;
}

const std::string& PgCopyRows::Finish() {
    buffer_.append("\xff\xff", 2);
    return buffer_;
}

void PgCopyRows::Bytes(std::string_view bytes) {
    AppendPgInt32(buffer_, static_cast<int32_t>(bytes.size()));
    buffer_.append(bytes.data(), bytes.size());
}

void PgCopyRows::OptionalBytes(bool present, const std::string& bytes) {
    if (present) {
        Bytes(bytes);
    } else {
        Null();
    }
}

void PgCopyRows::Int64(int64_t value) {
    AppendPgInt32(buffer_, 8);
    AppendPgInt64(buffer_, value);
}

void PgCopyRows::Null() { AppendPgInt32(buffer_, -1); }

}  // namespace lxfb_server
