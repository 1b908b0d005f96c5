// The body of one upload: a gzip-compressed lxfb.upload.Batch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spool.h"

namespace lxfb {

// Each record is already a serialized lxfb.upload.Record, so the batch is
// written field by field instead of parsing the records again.
std::string encodeBatch(const std::string& guid, uint64_t batchId, const std::vector<SpooledRecord>& records);

bool gzipCompress(const std::string& input, std::string* output);

}  // namespace lxfb
