/*
 * Collects a record's properties, blob and file path in a draft and turns them into serialized
 * bytes. The setters check their input before they touch the draft, so a refused call leaves the
 * earlier value in place and an accepted one replaces it. buildRecord() reads the attachment,
 * checks the size, takes a number and only then writes.
 */
#include "record_draft.h"

#include <cstring>

#include "attachment.h"
#include "errors.h"
#include "record_encoding.h"

namespace lxfb {
namespace {

// A buffer grown past this by one large value is given back when cleared.
constexpr size_t kKeptCapacity = 64 * 1024;

}  // namespace

void DraftValue::clear() {
    // clear() on a string usually keeps its capacity; the swap with an empty one is what lets the
    // large buffer go.
    if (text_.capacity() > kKeptCapacity) std::string().swap(text_);
    text_.clear();
    set_ = false;
}

void RecordDraft::clear() {
    for (DraftValue& property : properties) property.clear();
    blob.clear();
    filePath.clear();
}

int setDraftProperty(RecordDraft* draft, int property, const char* text, int length) {
    if (property < 0 || property >= LX_FB_HANDLE_PROP_COUNT) return kErrUnknownProperty;
    if (length < 0 || (length > 0 && text == nullptr)) return kErrInvalidArgument;
    // The limit is on the length as passed: 65536 characters plus a counted terminator are
    // refused.
    if (static_cast<size_t>(length) > kMaxPropertyBytes) return kErrValueTooLarge;
    // The length counts the terminator; the text ends at the first NUL either way.
    const size_t size = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
    draft->properties[static_cast<size_t>(property)].assign(text, size);
    return kOk;
}

int addDraftData(RecordDraft* draft, int kind, const void* data, int length) {
    if (length < 0 || (length > 0 && data == nullptr)) return kErrInvalidArgument;
    const size_t size = static_cast<size_t>(length);
    switch (kind) {
    case LX_FB_DATA_BLOB_DONE:
        // Bounds the blob alone; buildRecord() weighs it together with the other fields.
        if (size > kMaxRecordBytes) return kErrRecordTooLarge;
        draft->blob.assign(static_cast<const char*>(data), size);
        return kOk;
    case LX_FB_DATA_FPATH: {
        if (size == 0) return kErrInvalidArgument;
        if (size > kMaxPathBytes) return kErrValueTooLarge;
        const char* text = static_cast<const char*>(data);
        const size_t pathSize = strnlen(text, size);
        // A path that starts with NUL has a length but no text.
        if (pathSize == 0) return kErrInvalidArgument;
        draft->filePath.assign(text, pathSize);
        return kOk;
    }
    default:
        return kErrUnknownDataKind;
    }
}

int buildRecord(const RecordDraft& draft, size_t maxRecordBytes,
                const std::function<int(uint64_t*)>& sequence, std::string* serialized,
                uint64_t* assigned) {
    Attachment attachment;
    int rc = attachment.read(draft, maxRecordBytes);
    if (rc != kOk) return rc;
    const RecordEncoding encoding(draft, attachment.content(), acceptedNowUnixMs());
    if (!encoding.fits(maxRecordBytes)) return kErrRecordTooLarge;
    // From here only sequence() can return an error, and then neither output has been touched.
    uint64_t number = 0;
    rc = sequence(&number);
    if (rc != kOk) return rc;
    serialized->resize(encoding.size(number));
    encoding.write(number, &(*serialized)[0]);
    *assigned = number;
    return kOk;
}

}  // namespace lxfb
