#ifndef OBRIX_HOST_DELIVERY_FORMAT_H
#define OBRIX_HOST_DELIVERY_FORMAT_H

#include <string>
#include <vector>

#include "command_def.h"
#include "record_fates.h"

namespace obrix_host {

// What a one-shot send found out about the delivery of its records.
struct DeliveryReport {
    RecordFates fates;
    long waited_ms = 0;
    std::string last_error;        // the engine's, while records wait
    std::string engine_problem;    // why the engine's progress could not be read
    uint64_t earlier_pending = 0;  // records of the engine's earlier runs still ahead of these
    std::string dead_letter_path;
    std::string dead_letter_text;              // the plug-in's line for the latest dead letter
    std::vector<std::string> refused_results;  // named results of the refused records
};

// "  delivery: ..." and one line per run of records that share a fate.
std::vector<std::string> DeliveryLines(const DeliveryReport& report);
Json DeliveryJson(const DeliveryReport& report);

}  // namespace obrix_host

#endif
