#include "batch_body.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/wire_format_lite.h>
#include <zlib.h>

#include <limits>

namespace lxfb {
namespace {

using google::protobuf::internal::WireFormatLite;

// Field numbers of lxfb.upload.Batch.
constexpr int kBatchGuid = 1;
constexpr int kBatchId = 2;
constexpr int kBatchRecords = 3;

// The fastest level: most of the saving at a fraction of the default's cost
// (the engine compresses every record it uploads).
constexpr int kLevel = Z_BEST_SPEED;

class Deflater {
public:
    Deflater() {
        // 15 + 16: a gzip wrapper rather than a zlib one.
        ok_ = deflateInit2(&stream_, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (ok_) deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool compress(const std::string& input, std::string* output) {
        if (!ok_ || input.size() > std::numeric_limits<uInt>::max()) return false;
        output->resize(deflateBound(&stream_, static_cast<uLong>(input.size())));
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = static_cast<uInt>(input.size());
        stream_.next_out = reinterpret_cast<Bytef*>(&(*output)[0]);
        stream_.avail_out = static_cast<uInt>(output->size());
        if (deflate(&stream_, Z_FINISH) != Z_STREAM_END) return false;
        output->resize(stream_.total_out);
        return true;
    }

private:
    z_stream stream_{};
    bool ok_ = false;
};

}  // namespace

void appendBatch(const std::string& guid, uint64_t batchId, const SpooledRecord* first, size_t count,
                 std::string* out) {
    google::protobuf::io::StringOutputStream sink(out);
    google::protobuf::io::CodedOutputStream stream(&sink);
    stream.WriteTag(WireFormatLite::MakeTag(kBatchGuid, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
    stream.WriteVarint32(static_cast<uint32_t>(guid.size()));
    stream.WriteString(guid);
    stream.WriteTag(WireFormatLite::MakeTag(kBatchId, WireFormatLite::WIRETYPE_VARINT));
    stream.WriteVarint64(batchId);
    for (const SpooledRecord* record = first; record != first + count; ++record) {
        stream.WriteTag(WireFormatLite::MakeTag(kBatchRecords, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
        stream.WriteVarint32(static_cast<uint32_t>(record->payloadSize));
        stream.WriteRaw(record->payload, static_cast<int>(record->payloadSize));
    }
}

std::string encodeBatch(const std::string& guid, uint64_t batchId, const std::vector<SpooledRecord>& records) {
    std::string body;
    appendBatch(guid, batchId, records.data(), records.size(), &body);
    return body;
}

bool gzipCompress(const std::string& input, std::string* output) {
    Deflater deflater;
    return deflater.compress(input, output);
}

}  // namespace lxfb
