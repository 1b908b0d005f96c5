/*
 * Fills a machine's pending batch with random but plausible records and keeps it as gzipped
 * protobuf, ready to post. NextBatch hands out the ids and sequence numbers and takes its filler
 * from Text. The random generator and the serialization buffer are reused between calls, so one
 * maker must not serve two threads at once.
 */
#include "simulated_machine.h"

#include <chrono>

#include "batch_body.h"
#include "lxfb_upload.pb.h"

namespace lxfb_load {
namespace {

const char* const kWords[] = {
    "scanner", "signature", "update",  "module", "quarantine", "engine", "thread",
    "heap",    "timeout",   "network", "cache",  "verdict",    "file",   "process",
    "kernel",  "extension", "policy",  "report", "failed",     "ok",     "retry"};
const char* const kModules[] = {"scanner", "updater", "firewall", "webguard", "ui"};
const char* const kSchemas[] = {"crash", "event", "telemetry"};

int64_t NowUnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

BatchMaker::BatchMaker(int record_bytes, uint64_t seed)
    : record_bytes_(record_bytes), random_(seed) {}

std::string BatchMaker::Text(size_t bytes) {
    std::string text;
    // The last word and its separator overshoot by 10 bytes at most, so the spare 16 avoid a
    // reallocation before the text is cut to size.
    text.reserve(bytes + 16);
    while (text.size() < bytes) {
        text += kWords[random_() % (sizeof kWords / sizeof kWords[0])];
        text += (random_() % 12 == 0) ? '\n' : ' ';
    }
    text.resize(bytes);
    return text;
}

// Overwrites the pending batch, so the previous one must be settled. `records` must be above 0, or
// the pending range would end before it starts.
void BatchMaker::NextBatch(SimulatedMachine& machine, int records) {
    lxfb::upload::Batch batch;
    batch.set_guid(machine.guid);
    batch.set_batch_id(machine.next_batch_id++);
    const int64_t now = NowUnixMs();
    // From sequence 21, ten records make the range 21 to 30 and leave `next_sequence` at 31.
    machine.pending_first = machine.next_sequence;
    for (int i = 0; i < records; ++i) {
        lxfb::upload::Record* record = batch.add_records();
        const uint64_t sequence = machine.next_sequence++;
        record->set_sequence(sequence);
        record->set_schema_id(std::string("lxload.") + kSchemas[random_() % 3]);
        record->set_prod_id("lxfeedback-load");
        record->set_prod_ver("1.4.2");
        record->set_prod_lang_code("1033");
        record->set_prod_platform("mac");
        record->set_os_name("Mac OS X");
        record->set_os_ver("14.4.1");
        record->set_module_id(kModules[random_() % 5]);
        record->set_module_ver("2.0." + std::to_string(random_() % 40));
        // For 400 bytes, half is 200 and the draw adds 0 to 400, giving 200 to 600 with a mean of
        // 400.
        const size_t half = static_cast<size_t>(record_bytes_) / 2;
        record->set_blob(Text(half + (half > 0 ? random_() % (2 * half + 1) : 0)));
        if (random_() % 8 == 0) {
            record->set_file_name("diagnostics-" + std::to_string(sequence) + ".log");
            record->set_file_content(Text(768 + random_() % 512));
        }
        record->set_accepted_unix_ms(static_cast<uint64_t>(now));
    }
    machine.pending_last = machine.next_sequence - 1;
    // AppendToString adds to what is there; clear() empties the buffer but keeps its memory.
    serialized_.clear();
    batch.AppendToString(&serialized_);
    machine.pending_body.clear();
    lxfb::gzipCompress(serialized_, &machine.pending_body);
    machine.pending = true;
    machine.failures = 0;
}

}  // namespace lxfb_load
