// What a record handle collects before LX_FB_sendFbData.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "lxfbeng.h"

namespace lxfb {

constexpr size_t kMaxPropertyBytes = 64 * 1024;
constexpr size_t kMaxPathBytes = 4096;
constexpr size_t kMaxRecordBytes = 16u << 20;

// A value the draft holds. Clearing keeps the buffer (up to a bound), so a
// handle slot used again copies its values without allocating.
class DraftValue {
public:
    explicit operator bool() const { return set_; }
    const std::string& operator*() const { return text_; }
    const std::string* operator->() const { return &text_; }
    void assign(const char* data, size_t size) {
        text_.assign(data, size);
        set_ = true;
    }
    void clear();

private:
    std::string text_;
    bool set_ = false;
};

struct RecordDraft {
    std::array<DraftValue, LX_FB_HANDLE_PROP_COUNT> properties;
    DraftValue blob;
    DraftValue filePath;
    void clear();
};

// Result codes of errors.h.
int setDraftProperty(RecordDraft* draft, int property, const char* text, int length);
int addDraftData(RecordDraft* draft, int kind, const void* data, int length);

// Turns the draft into a serialized lxfb.upload.Record, reading the attached
// file; refuses a record over `maxRecordBytes`. `sequence` is asked for only
// once everything else has succeeded, so a refused record uses no number.
int buildRecord(const RecordDraft& draft, size_t maxRecordBytes,
                const std::function<int(uint64_t*)>& sequence, std::string* serialized,
                uint64_t* assigned);

}  // namespace lxfb
