#ifndef OBRIX_HOST_RECORD_FATES_H
#define OBRIX_HOST_RECORD_FATES_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine_delivery.h"
#include "plugin_observer.h"

namespace obrix_host {

// What became of one record a one-shot send gave the plug-in.
enum class RecordFate : uint8_t {
    kDelivered,        // the server acknowledged it
    kWaitingInSpool,   // taken by the engine, not yet acknowledged
    kInRetryQueue,     // the plug-in holds it for another try
    kDeadLettered,     // the plug-in gave up on it and kept it in its dead letters
    kRefused,          // the plug-in or the engine did not take it (its result says why)
    kRefusedByServer,  // the server refused it for good; the engine dropped it
    kUnknown,          // taken by the engine, whose progress cannot be read
    kDisabled,         // not sent: feedback is switched off
};

const char* FateKey(RecordFate fate);  // "delivered", "waiting_in_spool", ...
bool NotYetDelivered(RecordFate fate);

// Records [first, last] (from 1, in the order sent) that share one fate.
struct FateRun {
    uint64_t first = 0;
    uint64_t last = 0;
    RecordFate fate = RecordFate::kUnknown;
};

// What the sending saw, and the plug-in's and the engine's accounts before
// the first record and now.
struct SendObservation {
    std::vector<bool> returned_zero;  // per record, in the order sent
    PluginState log_before;
    PluginState log_now;
    bool log_followed = false;
    EngineDelivery engine_before;
    EngineDelivery engine_now;
};

struct RecordFates {
    std::vector<FateRun> runs;
    uint64_t counts[8] = {};
    bool engine_followed = false;  // engine_now was readable and of the same stream
    uint64_t count(RecordFate fate) const { return counts[static_cast<int>(fate)]; }
    bool any_not_yet_delivered() const;
    bool any_refused() const;  // refused, by the server, dead-lettered or not sent
};

// Acknowledgements come in the engine's spool order, so of the records the
// engine took during the send, the oldest have left first; records other
// threads sent meanwhile can only make a record look less delivered than it
// is, never more.
RecordFates ClassifyRecords(const SendObservation& seen);

}  // namespace obrix_host

#endif
