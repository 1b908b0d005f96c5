#ifndef LXFB_SERVER_PG_BINARY_H
#define LXFB_SERVER_PG_BINARY_H

#include <cstdint>
#include <string>
#include <string_view>

namespace lxfb_server {

// PostgreSQL's binary wire format for parameters and results.

constexpr uint32_t kPgByteaOid = 17;
constexpr uint32_t kPgInt8Oid = 20;

void AppendPgInt32(std::string& out, int32_t value);
void AppendPgInt64(std::string& out, int64_t value);
int32_t ReadPgInt32(const char* bytes);
int64_t ReadPgInt64(const char* bytes);

// A one-dimensional array of bytea or int8, built element by element into a
// buffer that keeps its memory from one use to the next.
class PgArrayBuilder {
public:
    void Start(uint32_t element_oid);
    void AddNull();
    void AddBytes(std::string_view bytes);
    void AddInt64(int64_t value);
    // The finished array; valid until the next Start.
    const std::string& Finish();

private:
    void AddLength(int32_t length);

    std::string buffer_;
    uint32_t element_oid_ = 0;
    int32_t count_ = 0;
    bool has_null_ = false;
};

}  // namespace lxfb_server

#endif
