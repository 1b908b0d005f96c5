/*
 * Turns the command line into a LoadOptions. A table pairs each option with a setter that checks
 * the value and writes a field, returning an empty string on success or the complaint otherwise.
 * The shared parser runs over that table, and rules that span several options are checked
 * afterwards. Setters hold references to the fields they fill, so `options` must outlive the
 * table. A field whose option is absent keeps the value it had on entry.
 */
#include "load_options.h"

#include <cstdlib>
#include <vector>

#include "cli/duration_text.h"
#include "cli/option_table.h"

namespace lxfb_load {
namespace {

using lxfb_server::OptionDef;
using lxfb_server::ParseUnsigned;
using Setter = std::function<std::string(const std::string&)>;

// Refusing an empty value lets ParseLoadOptions read an empty required field as an option that was
// not given.
Setter Text(std::string& field) {
    return [&field](const std::string& value) {
        // The explicit std::string matters: a lambda's returns must all deduce to the same type,
        // and a bare literal would not match the others.
        if (value.empty()) return std::string("must not be empty");
        field = value;
        return std::string();
    };
}

// The limits are checked on the wide parsed number before the cast, so `max` must fit in T for the
// cast to keep the value. They are captured by copy because they are parameters, gone once this
// returns. For --connections, 2000 yields "expects a number from 1 to 1024".
template <typename T>
Setter Number(T& field, unsigned long long min, unsigned long long max) {
    return [&field, min, max](const std::string& value) {
        const auto number = ParseUnsigned(value, min, max);
        if (!number) {
            return "expects a number from " + std::to_string(min) + " to " + std::to_string(max);
        }
        field = static_cast<T>(*number);
        return std::string();
    };
}

// Text that does not parse leaves the field untouched.
Setter Duration(std::chrono::milliseconds& field) {
    return [&field](const std::string& value) {
        const auto duration = lxfb_server::ParseDuration(value);
        if (!duration) return std::string("expects a duration such as 30s or 2m");
        field = *duration;
        return std::string();
    };
}

// For options without a value: the argument is ignored, and a flag can be switched on but not off
// again.
Setter Flag(bool& field) {
    return [&field](const std::string&) {
        field = true;
        return std::string();
    };
}

}  // namespace

// The defaults quoted here are not set by the option table; they have to match the values a
// LoadOptions starts with. The limits in the table are not listed here, so users meet them through
// the setters' messages.
const char kLoadHelp[] =
    "Usage: lxfb-load --url URL --ca FILE --cert FILE [options]\n"
    "       lxfb-load --version\n"
    "\n"
    "Sends feedback batches to lxfb-server (or a load balancer in front of\n"
    "several) as a fleet of machines would: each simulated machine has its own\n"
    "GUID and increasing sequence numbers and keeps one batch in flight; a\n"
    "batch answered 408, 429 or 5xx, or lost to a network error, is sent again\n"
    "after the engine's back-off (1 s doubling to 5 min, Retry-After honoured).\n"
    "Prints records/s, request latency and the answers by status.\n"
    "\n"
    "  --url URL            https://HOST:PORT/lxfb/v1/batches\n"
    "  --ca FILE            CA certificate(s) the server's certificate is checked against\n"
    "  --cert FILE          client certificate, PEM (may hold its key as well)\n"
    "  --key FILE           client key, when not in --cert\n"
    "  --machines M         simulated machines (default 1000)\n"
    "  --records N          records to deliver in all (default 100000; 0: no limit)\n"
    "  --duration D         stop offering new records after D (30s, 2m)\n"
    "  --rate R             records/s offered in all (default: as fast as possible)\n"
    "  --connections C      connections, one thread each (default 8)\n"
    "  --batch N            records per batch (default 10)\n"
    "  --record-bytes B     average blob size (default 400; one record in eight\n"
    "                       also has an attached file of about 1 KiB)\n"
    "  --guid-prefix P      GUIDs are P-<machine number> (default: random)\n"
    "  --check-db DB        at the end, check against this database (SQLite file\n"
    "                       or postgresql:// URL) that every record answered 2xx\n"
    "                       is stored once and nothing else of these machines is\n"
    "  --drain D            after the end, retry what is undelivered for up to D\n"
    "                       (default 2m)\n"
    "  --json               print the report as one JSON object\n"
    "  --quiet              no progress lines on stderr\n"
    "\n"
    "Exit status: 0 when everything was delivered (and the check passed),\n"
    "1 when not, 2 usage error.\n";

// Returns an empty string on success. The caller must still look at options.help, because a
// request for help also comes back without an error.
std::string ParseLoadOptions(int argc, char** argv, LoadOptions& options) {
    const std::vector<OptionDef> table = {
        {"--url", true, Text(options.url)},
        {"--ca", true, Text(options.ca_path)},
        {"--cert", true, Text(options.cert_path)},
        {"--key", true, Text(options.key_path)},
        {"--machines", true, Number(options.machines, 1, 100000000)},
        {"--records", true, Number(options.records, 0, 1ULL << 40)},
        {"--duration", true, Duration(options.duration)},
        {"--rate", true,
         [&](const std::string& v) {
             char* end = nullptr;
             const double rate = std::strtod(v.c_str(), &end);
             // The negated comparison also catches NaN, which strtod accepts and `rate < 0` would
             // let through; infinity fails the upper limit. The empty check is needed because
             // strtod then stops at the terminator, as it does after a full number. "2.5" passes,
             // while "5/s" stops at the slash and is refused.
             if (v.empty() || *end != '\0' || !(rate >= 0) || rate > 1e9) {
                 return std::string("expects records per second");
             }
             options.rate = rate;
             return std::string();
         }},
        {"--connections", true, Number(options.connections, 1, 1024)},
        {"--batch", true, Number(options.batch_records, 1, 100000)},
        {"--record-bytes", true, Number(options.record_bytes, 0, 16u << 20)},
        {"--guid-prefix", true, Text(options.guid_prefix)},
        {"--check-db", true, Text(options.check_db)},
        {"--drain", true, Duration(options.drain)},
        {"--json", false, Flag(options.json)},
        {"--quiet", false, Flag(options.quiet)},
        {"--help", false, Flag(options.help)},
    };
    // Parsing starts at index 1, past the program name.
    const std::string error = lxfb_server::ParseOptions(table, argc, argv, 1);
    // Help is handled before the required options are checked, so that --help works on its own.
    if (!error.empty() || options.help) return error;
    if (options.url.empty() || options.ca_path.empty() || options.cert_path.empty()) {
        return "--url, --ca and --cert are required";
    }
    // Zero records means no limit, so without a duration nothing would bound the run.
    if (options.records == 0 && options.duration.count() == 0) {
        return "--records 0 needs a --duration";
    }
    return {};
}

}  // namespace lxfb_load
