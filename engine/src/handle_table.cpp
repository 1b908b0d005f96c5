/*
 * Creates, finds and frees record handles while keeping the number of live ones within a fixed
 * bound. The right to create one moves from pool_ to a shard's quota, is spent by create() and
 * comes back through destroy() or clear(). Handle memory is made in chunks on first need and stays
 * put until the destructor, which lets find() run without the shard's lock. Where a shard's and a
 * slot's mutex nest, the shard's is taken first.
 */
#include "handle_table.h"

#include <algorithm>

namespace lxfb {

// Any one shard may end up with all the live handles, so each gets chunk pointers for maxLive_
// slots: 1000 handles round up to 4 chunks, 1024 slots.
HandleTable::HandleTable(size_t maxLive)
    : maxLive_(std::min<size_t>(maxLive, kSlotMask + 1)),
      chunksPerShard_((maxLive_ + kSlotsPerChunk - 1) / kSlotsPerChunk),
      pool_(maxLive_) {
    static_assert(kShards == (size_t{1} << kShardBits), "the id holds the shard in kShardBits");
    for (Shard& shard : shards_) {
        shard.chunks.reset(new std::atomic<RecordHandle*>[chunksPerShard_]);
        for (size_t i = 0; i < chunksPerShard_; ++i) shard.chunks[i].store(nullptr);
    }
}

HandleTable::~HandleTable() {
    for (Shard& shard : shards_)
        for (size_t i = 0; i < chunksPerShard_; ++i) delete[] shard.chunks[i].load();
}

RecordHandle* HandleTable::slotOf(const Shard& shard, uint32_t index) const {
    const size_t chunk = index / kSlotsPerChunk;
    // The slot bits of an id can name a chunk past the end of a small table.
    if (chunk >= chunksPerShard_) return nullptr;
    // Pairs with the release store in create(): a chunk seen here has its handles fully
    // constructed.
    RecordHandle* slots = shard.chunks[chunk].load(std::memory_order_acquire);
    return slots == nullptr ? nullptr : &slots[index % kSlotsPerChunk];
}

RecordHandle* HandleTable::find(uint64_t id) const {
    const uint32_t index = static_cast<uint32_t>(id & kSlotMask);
    const size_t shard = static_cast<size_t>((id >> kSlotBits) & kShardMask);
    return slotOf(shards_[shard], index);
}

size_t HandleTable::takeFromPool(size_t wanted) {
    size_t available = pool_.load();
    size_t taken;
    do {
        // A failed exchange reloads available, so the share is worked out afresh; with 30 left, a
        // request for 64 takes 30.
        taken = std::min(wanted, available);
        if (taken == 0) return 0;
    } while (!pool_.compare_exchange_weak(available, available - taken));
    return taken;
}

bool HandleTable::takeQuota(Shard& shard) {
    shard.quota += takeFromPool(kQuotaChunk);
    if (shard.quota > 0) return true;
    // The pool is empty: what other shards hold may still be unused.
    for (Shard& other : shards_) {
        // The caller already holds this shard's mutex, and trying it again from the same thread is
        // undefined.
        if (&other == &shard) continue;
        std::unique_lock<std::mutex> lock(other.mu, std::try_to_lock);
        if (!lock.owns_lock()) {
            // Never wait for a shard while holding one: two stealing threads
            // could wait for each other.
            continue;
        }
        shard.quota += other.quota;
        other.quota = 0;
        if (shard.quota > 0) return true;
    }
    return false;
}

int HandleTable::create(void* contextKey, uint64_t contextSerial, uint64_t* id) {
    const size_t shardIndex = threadStripe();
    Shard& shard = shards_[shardIndex];
    uint32_t index;
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(shard.mu);
        if (shard.quota == 0 && !takeQuota(shard)) return kErrTooManyHandles;
        if (!shard.free.empty()) {
            index = shard.free.back();
            shard.free.pop_back();
        } else {
            if (shard.slots > kSlotMask || shard.slots / kSlotsPerChunk >= chunksPerShard_)
                return kErrTooManyHandles;
            index = shard.slots;
            const size_t chunk = index / kSlotsPerChunk;
            if (shard.chunks[chunk].load(std::memory_order_relaxed) == nullptr)
                shard.chunks[chunk].store(new RecordHandle[kSlotsPerChunk],
                                          std::memory_order_release);
            ++shard.slots;
            // Starting at 1 keeps the first id of slot 0 in shard 0 from being 0, the mark of a
            // free slot.
            shard.generation.push_back(1);
        }
        --shard.quota;
        generation = shard.generation[index]++;
    }
    // Generation 1, shard 3, slot 5 gives 8388608 + 393216 + 5 = 8781829.
    const uint64_t handle =
        (generation << (kSlotBits + kShardBits)) | (uint64_t{shardIndex} << kSlotBits) | index;
    RecordHandle& slot = *slotOf(shard, index);
    {
        std::lock_guard<std::mutex> lock(slot.mu);
        slot.id = handle;
        slot.contextKey = contextKey;
        slot.contextSerial = contextSerial;
        slot.sent = false;
    }
    *id = handle;
    return kOk;
}

int HandleTable::destroy(uint64_t id) {
    RecordHandle* slot = find(id);
    if (slot == nullptr) return kErrUnknownHandle;
    {
        std::lock_guard<std::mutex> lock(slot->mu);
        if (slot->id != id) return kErrUnknownHandle;
        // Emptied before the index goes back on the free list: create() does not clear the draft,
        // so a reused slot would otherwise carry old values.
        slot->id = 0;
        slot->draft.clear();
    }
    Shard& shard = shards_[(id >> kSlotBits) & kShardMask];
    std::lock_guard<std::mutex> lock(shard.mu);
    shard.free.push_back(static_cast<uint32_t>(id & kSlotMask));
    // At 129 rights, 64 go back to the pool and 65 stay, so a shard near the limit does not touch
    // pool_ on each call.
    if (++shard.quota > 2 * kQuotaChunk) {
        pool_.fetch_add(kQuotaChunk);
        shard.quota -= kQuotaChunk;
    }
    return kOk;
}

void HandleTable::clear() {
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> lock(shard.mu);
        for (uint32_t index = 0; index < shard.slots; ++index) {
            RecordHandle& slot = *slotOf(shard, index);
            std::lock_guard<std::mutex> slotLock(slot.mu);
            if (slot.id == 0) continue;
            slot.id = 0;
            slot.draft.clear();
            shard.free.push_back(index);
            ++shard.quota;
        }
    }
}

}  // namespace lxfb
