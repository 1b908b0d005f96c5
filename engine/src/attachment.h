// The attached file of a record, read when the record is sent: its content
// as of that moment is what goes into the spool.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "record_draft.h"

namespace lxfb {

class Attachment {
public:
    Attachment() = default;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // Reads the draft's file, if it has one: kOk, kErrRecordTooLarge (over
    // `limit`) or kErrFileUnreadable.
    int read(const RecordDraft& draft, size_t limit);
    std::string_view content() const { return {data_, size_}; }

private:
    // Files up to this size are read into the object itself (it lives on the
    // sender's stack), larger ones into the heap.
    static constexpr size_t kInlineBytes = 16 * 1024;
    char inline_[kInlineBytes];
    std::string large_;
    const char* data_ = inline_;
    size_t size_ = 0;
};

}  // namespace lxfb
