#ifndef LXFB_LOAD_SIMULATED_MACHINE_H
#define LXFB_LOAD_SIMULATED_MACHINE_H

#include <cstdint>
#include <random>
#include <string>

namespace lxfb_load {

// One machine of the simulated fleet, as its engine behaves: increasing
// sequence numbers from 1, one batch in flight, the same batch (same id,
// same records) sent again until it is answered.
struct SimulatedMachine {
    std::string guid;
    uint64_t next_sequence = 1;
    uint64_t next_batch_id = 1;
    uint64_t delivered_through = 0;  // sequences 1..this were answered 2xx
    uint64_t dropped_records = 0;    // answered with a 4xx that drops the batch

    // The batch in flight, kept for its retries.
    bool pending = false;
    uint64_t pending_first = 0;
    uint64_t pending_last = 0;
    std::string pending_body;  // gzip of the lxfb.upload.Batch
    int failures = 0;          // in a row, for the back-off
};

// Makes record batches of plausible size and content: the nine properties
// of a product's crash or event report, a text blob of about `record_bytes`
// (half to one and a half times), and one record in eight with an attached
// log file of about 1 KiB.
class BatchMaker {
public:
    BatchMaker(int record_bytes, uint64_t seed);

    // Fills `machine`'s pending batch with its next `records` records.
    void NextBatch(SimulatedMachine& machine, int records);

private:
    std::string Text(size_t bytes);

    const int record_bytes_;
    std::mt19937_64 random_;
    std::string serialized_;  // reused from batch to batch
};

}  // namespace lxfb_load

#endif
