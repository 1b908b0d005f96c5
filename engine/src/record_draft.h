// What a record handle collects before LX_FB_sendFbData.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lxfbeng.h"

namespace lxfb {

constexpr size_t kMaxPropertyBytes = 64 * 1024;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxRecordBytes = 16u << 20;

struct RecordDraft {
    std::array<std::optional<std::string>, LX_FB_HANDLE_PROP_COUNT> properties;
    std::optional<std::string> blob;
    std::optional<std::string> filePath;
};

// Result codes of errors.h.
int setDraftProperty(RecordDraft* draft, int property, const char* text, int length);
int addDraftData(RecordDraft* draft, int kind, const void* data, int length);

// Reads the draft's attached file, if it has one, into `content`: kOk,
// kErrRecordTooLarge or kErrFileUnreadable.
int readAttachment(const RecordDraft& draft, size_t maxRecordBytes, std::string* content);

// Turns the draft into a serialized lxfb.upload.Record, with `fileContent`
// (from readAttachment) as the attached file's content; refuses a record over
// `maxRecordBytes`. `sequence` is asked for only once everything else has
// succeeded, so a refused record uses no number.
int buildRecord(const RecordDraft& draft, std::string fileContent, size_t maxRecordBytes,
                const std::function<int(uint64_t*)>& sequence, std::string* serialized, uint64_t* assigned);
// The same, reading the attached file itself.
int buildRecord(const RecordDraft& draft, size_t maxRecordBytes, const std::function<int(uint64_t*)>& sequence,
                std::string* serialized, uint64_t* assigned);

}  // namespace lxfb
