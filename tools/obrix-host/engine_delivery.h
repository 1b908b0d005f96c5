#ifndef OBRIX_HOST_ENGINE_DELIVERY_H
#define OBRIX_HOST_ENGINE_DELIVERY_H

#include <cstdint>
#include <string>
#include <vector>

namespace obrix_host {

// The engine's delivery-status file (engine/README.md): how many records of
// the engine's current stream it took, and how many of those have left.
struct EngineDelivery {
    struct Refused {
        uint64_t first = 0;  // ordinals in the stream, 1 = its first record
        uint64_t last = 0;
        long http_status = 0;
    };
    bool found = false;
    std::string problem;  // why it could not be read, when not found
    std::string stream;
    bool running = false;
    uint64_t accepted = 0;
    uint64_t delivered = 0;
    uint64_t refused = 0;
    uint64_t earlier_pending = 0;
    std::string last_error;
    std::vector<Refused> refused_ranges;
};

// "<product root>/Library/.../LXFBE/workdir/delivery-status"
std::string EngineDeliveryPath();
std::string DeadLetterPath();

EngineDelivery ReadEngineDelivery(const std::string& path);
EngineDelivery ParseEngineDelivery(const std::string& text);

}  // namespace obrix_host

#endif
