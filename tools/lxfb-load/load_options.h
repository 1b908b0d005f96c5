#ifndef LXFB_LOAD_LOAD_OPTIONS_H
#define LXFB_LOAD_LOAD_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <string>

namespace lxfb_load {

struct LoadOptions {
    std::string url;                        // https://HOST:PORT/lxfb/v1/batches
    std::string ca_path;                    // trust anchor for the server
    std::string cert_path;                  // client certificate (PEM, may hold the key too)
    std::string key_path;                   // "" when the key is in cert_path
    uint64_t machines = 1000;               // simulated machines, each its own GUID
    uint64_t records = 100000;              // records to deliver in all (0: until --duration ends)
    std::chrono::milliseconds duration{0};  // 0: until --records are delivered
    double rate = 0;                        // records/s offered in all; 0 as fast as possible
    int connections = 8;
    int batch_records = 10;                   // records per batch, as the engine batches by default
    int record_bytes = 400;                   // average blob size
    std::string guid_prefix;                  // "" picks a random one
    std::string check_db;                     // database to check exactly-once against ("" none)
    std::chrono::milliseconds drain{120000};  // retrying what is left after the end
    bool json = false;
    bool quiet = false;
    bool help = false;
};

// Fills `options` from argv[1..argc); returns an error text or "".
std::string ParseLoadOptions(int argc, char** argv, LoadOptions& options);

extern const char kLoadHelp[];

}  // namespace lxfb_load

#endif
