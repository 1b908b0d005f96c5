/*
 * Encodes integers and one-dimensional arrays in network byte order, and decodes integers the same
 * way. An array is built by Start, then the additions, then Finish. Start reserves the header as
 * zero bytes, since the element count and the null flag are known only at the end; each addition
 * appends a length and its bytes, and Finish writes the header over the reserved space.
 */
#include "store/postgres/pg_binary.h"

#include <arpa/inet.h>

#include <cstring>

namespace lxfb_server {
namespace {

// ndim, has-null flag, element type; then one (length, lower bound) pair.
constexpr size_t kArrayHeaderBytes = 5 * 4;

// Overwrites four bytes that must already exist in `out`; the string does not grow here.
void PutInt32At(std::string& out, size_t at, uint32_t value) {
    const uint32_t big = htonl(value);
    std::memcpy(&out[at], &big, sizeof big);
}

}  // namespace

void AppendPgInt32(std::string& out, int32_t value) {
    const uint32_t big = htonl(static_cast<uint32_t>(value));
    out.append(reinterpret_cast<const char*>(&big), sizeof big);
}

void AppendPgInt64(std::string& out, int64_t value) {
    const uint64_t bits = static_cast<uint64_t>(value);
    // The high half goes first: 0x0000000100000002 is sent as 1, then 2.
    AppendPgInt32(out, static_cast<int32_t>(bits >> 32));
    AppendPgInt32(out, static_cast<int32_t>(bits & 0xffffffffu));
}

int32_t ReadPgInt32(const char* bytes) {
    uint32_t big = 0;
    // Copied rather than read through a cast pointer, since bytes within a result need not be
    // aligned.
    std::memcpy(&big, bytes, 4);
    return static_cast<int32_t>(ntohl(big));
}

int64_t ReadPgInt64(const char* bytes) {
    uint32_t high = 0;
    uint32_t low = 0;
    std::memcpy(&high, bytes, 4);
    std::memcpy(&low, bytes + 4, 4);
    return static_cast<int64_t>((static_cast<uint64_t>(ntohl(high)) << 32) | ntohl(low));
}

void PgArrayBuilder::Start(uint32_t element_oid) {
    buffer_.assign(kArrayHeaderBytes, '\0');
    element_oid_ = element_oid;
    count_ = 0;
    has_null_ = false;
}

void PgArrayBuilder::AddLength(int32_t length) {
    AppendPgInt32(buffer_, length);
    ++count_;
}

void PgArrayBuilder::AddNull() {
    has_null_ = true;
    // A length of -1 stands for NULL and no bytes follow it; an empty value has length 0 instead.
    AddLength(-1);
}

void PgArrayBuilder::AddBytes(std::string_view bytes) {
    // The length field is a signed 32-bit number, so an element has to be smaller than 2 GiB.
    AddLength(static_cast<int32_t>(bytes.size()));
    buffer_.append(bytes.data(), bytes.size());
}

void PgArrayBuilder::AddInt64(int64_t value) {
    AddLength(8);
    AppendPgInt64(buffer_, value);
}

const std::string& PgArrayBuilder::Finish() {
    if (count_ == 0) {
        // An empty array has no dimensions at all.
        buffer_.resize(12);
        PutInt32At(buffer_, 0, 0);
        PutInt32At(buffer_, 4, 0);
        PutInt32At(buffer_, 8, element_oid_);
        return buffer_;
    }
    PutInt32At(buffer_, 0, 1);
    PutInt32At(buffer_, 4, has_null_ ? 1 : 0);
    PutInt32At(buffer_, 8, element_oid_);
    PutInt32At(buffer_, 12, static_cast<uint32_t>(count_));
    // The lower bound: PostgreSQL's arrays count from 1 by default.
    PutInt32At(buffer_, 16, 1);
    return buffer_;
}

}  // namespace lxfb_server
