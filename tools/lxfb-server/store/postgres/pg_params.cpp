/*
 * Collects the parameters of a statement in slots that are reused after Clear, then lays them out
 * as the parallel arrays libpq takes.
 */
#include "store/postgres/pg_params.h"

namespace lxfb_server {

PgParams::Slot& PgParams::Next() {
    // Slots past count_ are left from an earlier statement and keep their buffers, so flags and
    // text are reset below. Growing slots_ can move them, so a builder from AddArray must not be
    // used after the next Add.
    if (count_ == slots_.size()) slots_.emplace_back();
    Slot& slot = slots_[count_++];
    slot.is_array = false;
    slot.is_null = false;
    slot.scalar.clear();
    return slot;
}

void PgParams::AddNull() { Next().is_null = true; }

void PgParams::AddBytes(std::string_view bytes) { Next().scalar.assign(bytes); }

void PgParams::AddInt64(int64_t value) { AppendPgInt64(Next().scalar, value); }

PgArrayBuilder& PgParams::AddArray(uint32_t element_oid) {
    Slot& slot = Next();
    slot.is_array = true;
    slot.array.Start(element_oid);
    return slot.array;
}

const char* const* PgParams::values() {
    values_.resize(count_);
    lengths_.resize(count_);
    formats_.assign(count_, 1);
    for (size_t i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        // libpq takes a null pointer as SQL NULL.
        if (slot.is_null) {
            values_[i] = nullptr;
            lengths_[i] = 0;
            continue;
        }
        const std::string& bytes = slot.is_array ? slot.array.Finish() : slot.scalar;
        // libpq wants a non-null pointer for an empty non-NULL value.
        values_[i] = bytes.empty() ? "" : bytes.data();
        lengths_[i] = static_cast<int>(bytes.size());
    }
    return values_.data();
}

}  // namespace lxfb_server
