#ifndef LXFB_SERVER_PG_PARAMS_H
#define LXFB_SERVER_PG_PARAMS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/postgres/pg_binary.h"

namespace lxfb_server {

// The parameters of one statement, all in binary format. The values are
// copied into buffers that keep their memory for the next statement; libpq
// copies them again when the statement is sent, so they may change after.
class PgParams {
public:
    void Clear() { count_ = 0; }
    void AddNull();
    void AddBytes(std::string_view bytes);
    void AddInt64(int64_t value);
    // The next parameter is an array: build it through the returned builder.
    PgArrayBuilder& AddArray(uint32_t element_oid);

    int count() const { return static_cast<int>(count_); }
    // Pointers for PQsendQueryPrepared and friends; valid until the next Add.
    // lengths() and formats() are laid out by values(): call it first, in a
    // statement of its own.
    const char* const* values();
    const int* lengths() { return lengths_.data(); }
    const int* formats() { return formats_.data(); }

private:
    struct Slot {
        std::string scalar;
        PgArrayBuilder array;
        bool is_array = false;
        bool is_null = false;
    };
    Slot& Next();

    std::vector<Slot> slots_;
    size_t count_ = 0;
    std::vector<const char*> values_;
    std::vector<int> lengths_;
    std::vector<int> formats_;
};

}  // namespace lxfb_server

#endif
