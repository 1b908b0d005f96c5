#include "record_draft.h"

#include <chrono>
#include <cstring>

#include "errors.h"
#include "file_io.h"
#include "lxfb_upload.pb.h"

namespace lxfb {
namespace {

void setProperty(upload::Record* record, size_t property, const std::string& value) {
    switch (property) {
    case LX_FB_HANDLE_PROP_SCHEMA_ID: record->set_schema_id(value); break;
    case LX_FB_HANDLE_PROP_PROD_ID: record->set_prod_id(value); break;
    case LX_FB_HANDLE_PROP_PROD_VER: record->set_prod_ver(value); break;
    case LX_FB_HANDLE_PROP_PROD_LANG_CODE: record->set_prod_lang_code(value); break;
    case LX_FB_HANDLE_PROP_PROD_PLATFORM: record->set_prod_platform(value); break;
    case LX_FB_HANDLE_PROP_OS_NAME: record->set_os_name(value); break;
    case LX_FB_HANDLE_PROP_OS_VER: record->set_os_ver(value); break;
    case LX_FB_HANDLE_PROP_MODULE_ID: record->set_module_id(value); break;
    case LX_FB_HANDLE_PROP_MODULE_VER: record->set_module_ver(value); break;
    }
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Room the sequence number takes in the record: tag and a 64-bit varint.
constexpr size_t kSequenceFieldBytes = 11;

}  // namespace

int setDraftProperty(RecordDraft* draft, int property, const char* text, int length) {
    if (property < 0 || property >= LX_FB_HANDLE_PROP_COUNT) return kErrUnknownProperty;
    if (length < 0 || (length > 0 && text == nullptr)) return kErrInvalidArgument;
    if (static_cast<size_t>(length) > kMaxPropertyBytes) return kErrValueTooLarge;
    // The length counts the terminator; the text ends at the first NUL either way.
    const size_t size = length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
    draft->properties[static_cast<size_t>(property)] = size > 0 ? std::string(text, size) : std::string();
    return kOk;
}

int addDraftData(RecordDraft* draft, int kind, const void* data, int length) {
    if (length < 0 || (length > 0 && data == nullptr)) return kErrInvalidArgument;
    const size_t size = static_cast<size_t>(length);
    switch (kind) {
    case LX_FB_DATA_BLOB_DONE:
        if (size > kMaxRecordBytes) return kErrRecordTooLarge;
        draft->blob = size > 0 ? std::string(static_cast<const char*>(data), size) : std::string();
        return kOk;
    case LX_FB_DATA_FPATH: {
        if (size == 0) return kErrInvalidArgument;
        if (size > kMaxPathBytes) return kErrValueTooLarge;
        const char* text = static_cast<const char*>(data);
        const size_t pathSize = strnlen(text, size);
        if (pathSize == 0) return kErrInvalidArgument;
        draft->filePath = std::string(text, pathSize);
        return kOk;
    }
    default:
        return kErrUnknownDataKind;
    }
}

int readAttachment(const RecordDraft& draft, size_t maxRecordBytes, std::string* content) {
    if (!draft.filePath) return kOk;
    switch (readFileLimited(*draft.filePath, maxRecordBytes, content)) {
    case ReadStatus::kOk:
        return kOk;
    case ReadStatus::kTooLarge:
        return kErrRecordTooLarge;
    default:
        return kErrFileUnreadable;
    }
}

int buildRecord(const RecordDraft& draft, size_t maxRecordBytes, const std::function<int(uint64_t*)>& sequence,
                std::string* serialized, uint64_t* assigned) {
    std::string content;
    const int rc = readAttachment(draft, maxRecordBytes, &content);
    if (rc != kOk) return rc;
    return buildRecord(draft, std::move(content), maxRecordBytes, sequence, serialized, assigned);
}

int buildRecord(const RecordDraft& draft, std::string fileContent, size_t maxRecordBytes,
                const std::function<int(uint64_t*)>& sequence, std::string* serialized, uint64_t* assigned) {
    upload::Record record;
    for (size_t i = 0; i < draft.properties.size(); ++i)
        if (draft.properties[i]) setProperty(&record, i, *draft.properties[i]);
    if (draft.blob) record.set_blob(*draft.blob);
    if (draft.filePath) {
        record.set_file_name(baseName(*draft.filePath));
        record.set_file_content(std::move(fileContent));
    }
    record.set_accepted_unix_ms(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count()));
    if (record.ByteSizeLong() + kSequenceFieldBytes > maxRecordBytes) return kErrRecordTooLarge;
    uint64_t number = 0;
    const int rc = sequence(&number);
    if (rc != kOk) return rc;
    record.set_sequence(number);
    if (!record.SerializeToString(serialized)) return kErrInternal;
    *assigned = number;
    return kOk;
}

}  // namespace lxfb
