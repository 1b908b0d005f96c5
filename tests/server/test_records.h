#ifndef LXFB_TEST_TEST_RECORDS_H
#define LXFB_TEST_TEST_RECORDS_H

#include <cstdint>

#include "lxfb_upload.pb.h"

namespace lxfb_test {

// A record whose every field is set, and differs from record to record.
lxfb::upload::Record FullRecord(uint64_t sequence);

}  // namespace lxfb_test

#endif
