/*
 * Reads a draft's file into inline or heap storage and turns the read status into an engine code.
 */
#include "attachment.h"

#include "errors.h"
#include "file_io.h"

namespace lxfb {

int Attachment::read(const RecordDraft& draft, size_t limit) {
    // Cleared first, so content() is empty after a failure or without a file.
    size_ = 0;
    if (!draft.filePath) return kOk;
    ReadInto into{inline_, kInlineBytes, &large_};
    switch (readRegularFile(*draft.filePath, limit, &into)) {
    case ReadStatus::kOk:
        data_ = into.data();
        size_ = into.size();
        return kOk;
    case ReadStatus::kTooLarge:
        return kErrRecordTooLarge;
    default:
        return kErrFileUnreadable;
    }
}

}  // namespace lxfb
