// The live record handles. A handle is a slot in one of kShards shards; its
// id names the shard, the slot and the slot's generation, so a look-up is an
// index into memory that is never freed while the table lives, and a stale
// id (its slot freed or used again) is told apart by the generation. A
// thread creates its handles in a shard of its own (threadStripe()), so the
// create/destroy of different threads meet on no lock, and the nine property
// calls take only the slot's own mutex. The number of live handles is
// bounded exactly: shards take the right to create handles from a shared
// pool in chunks and give back what they hold beyond a few chunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "errors.h"
#include "record_draft.h"
#include "thread_stripe.h"

namespace lxfb {

class Context;

struct RecordHandle {
    std::mutex mu;
    uint64_t id = 0;             // guarded by mu; 0 while the slot is free
    void* contextKey = nullptr;  // guarded by mu; the context it was made in
    uint64_t contextSerial = 0;  // guarded by mu
    RecordDraft draft;           // guarded by mu
    bool sent = false;           // guarded by mu
};

class HandleTable {
public:
    explicit HandleTable(size_t maxLive);
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    int create(void* contextKey, uint64_t contextSerial, uint64_t* id);
    // Runs use(RecordHandle&) under the handle's mutex and answers its
    // result; kErrUnknownHandle when `id` names no live handle.
    template <typename Use>
    int with(uint64_t id, Use&& use) {
        RecordHandle* slot = find(id);
        if (slot == nullptr) return kErrUnknownHandle;
        std::lock_guard<std::mutex> lock(slot->mu);
        if (slot->id != id) return kErrUnknownHandle;
        return use(*slot);
    }
    int destroy(uint64_t id);
    // Frees every live handle.
    void clear();

private:
    static constexpr size_t kShards = kThreadStripes;
    static constexpr size_t kSlotsPerChunk = 256;
    static constexpr unsigned kSlotBits = 17;  // slots per shard: the live bound fits
    static constexpr unsigned kShardBits = 6;  // kShards
    static constexpr size_t kQuotaChunk = 64;  // rights taken from the pool at a time
    static constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
    static constexpr uint64_t kShardMask = (uint64_t{1} << kShardBits) - 1;

    struct alignas(64) Shard {
        std::mutex mu;
        std::vector<uint32_t> free;        // guarded by mu: free slot indices, last freed on top
        uint32_t slots = 0;                // guarded by mu: slots made so far
        size_t quota = 0;                  // guarded by mu: handles it may still create
        std::vector<uint64_t> generation;  // guarded by mu: next generation of each slot
        std::unique_ptr<std::atomic<RecordHandle*>[]> chunks;  // set once each, never changed
    };

    RecordHandle* find(uint64_t id) const;
    RecordHandle* slotOf(const Shard& shard, uint32_t index) const;
    bool takeQuota(Shard& shard);  // shard.mu held; false when none is left anywhere
    size_t takeFromPool(size_t wanted);

    const size_t maxLive_;
    const size_t chunksPerShard_;
    std::atomic<size_t> pool_;  // rights to create handles not held by any shard
    Shard shards_[kShards];
};

}  // namespace lxfb
