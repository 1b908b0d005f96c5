#include "cli/serve_options.h"

#include <vector>

#include "cli/duration_text.h"
#include "cli/option_table.h"

namespace lxfb_server {
namespace {

std::function<std::string(const std::string&)> SetText(std::string& field) {
    return [&field](const std::string& value) {
        if (value.empty()) return std::string("must not be empty");
        field = value;
        return std::string();
    };
}

std::function<std::string(const std::string&)> SetSize(size_t& field) {
    return [&field](const std::string& value) {
        // Protobuf and SQLite both stop near 1 GiB for one message or value.
        const auto bytes = ParseUnsigned(value, 1, 1ULL << 30);
        if (!bytes) return std::string("expects a byte count from 1 to 1073741824");
        field = static_cast<size_t>(*bytes);
        return std::string();
    };
}

std::function<std::string(const std::string&)> SetTime(std::chrono::milliseconds& field) {
    return [&field](const std::string& value) {
        const auto duration = ParseDuration(value);
        if (!duration || duration->count() <= 0) {
            return std::string("expects a duration above zero such as 10s or 500ms");
        }
        field = *duration;
        return std::string();
    };
}

template <typename Number>
std::function<std::string(const std::string&)> SetCount(Number& field, unsigned long long max) {
    return [&field, max](const std::string& value) {
        const auto count = ParseUnsigned(value, 1, max);
        if (!count) return "expects a number from 1 to " + std::to_string(max);
        field = static_cast<Number>(*count);
        return std::string();
    };
}

std::function<std::string(const std::string&)> SetAddress(ListenAddress& field) {
    return [&field](const std::string& value) {
        const auto address = ParseListenAddress(value);
        if (!address) return std::string("expects HOST:PORT");
        field = *address;
        return std::string();
    };
}

std::string CheckConsistency(const ServeOptions& options) {
    if (options.help) return {};
    if (options.db_path.empty()) return "--db is required";
    if (options.cert_path.empty() || options.key_path.empty()) {
        return "--cert and --key are required";
    }
    if (options.client_ca_path.empty() && !options.allow_anonymous_clients) {
        return "--client-ca is required (or --allow-anonymous-clients to serve clients "
               "without certificates)";
    }
    if (!options.client_ca_path.empty() && options.allow_anonymous_clients) {
        return "--allow-anonymous-clients contradicts --client-ca";
    }
    if (!options.crl_paths.empty() && options.client_ca_path.empty()) {
        return "--crl needs --client-ca";
    }
    if (options.max_connections_per_peer > options.max_connections) {
        return "--max-connections-per-peer is over --max-connections";
    }
    if (options.fail_status == 0 && (options.fail_for.count() != 0 || options.retry_after_s >= 0)) {
        return "--fail-for and --retry-after need --fail-status";
    }
    return {};
}

}  // namespace

std::string ParseServeOptions(int argc, char** argv, int first, ServeOptions& options) {
    const std::vector<OptionDef> table = {
        {"--listen", true, SetAddress(options.listen)},
        {"--metrics-listen", true,
         [&](const std::string& v) {
             // A bare port stays on loopback: the page and metrics are not
             // behind client certificates.
             const bool bare_port = v.find(':') == std::string::npos;
             const auto address = ParseListenAddress(bare_port ? "127.0.0.1:" + v : v);
             if (!address) return std::string("expects PORT or HOST:PORT");
             options.metrics_listen = *address;
             return std::string();
         }},
        {"--status-page", true,
         [&](const std::string& v) {
             if (v != "on" && v != "off") return std::string("expects on or off");
             options.status_page = v == "on";
             return std::string();
         }},
        {"--db", true, SetText(options.db_path)},
        {"--db-connections", true,
         [&](const std::string& v) {
             const auto count = ParseUnsigned(v, 1, 64);
             if (!count) return std::string("expects a number from 1 to 64");
             options.db_connections = static_cast<int>(*count);
             return std::string();
         }},
        {"--retention-days", true,
         [&](const std::string& v) {
             const auto days = ParseUnsigned(v, 1, 100000);
             if (!days) return std::string("expects a number of days from 1");
             options.retention_days = static_cast<int>(*days);
             return std::string();
         }},
        {"--cert", true, SetText(options.cert_path)},
        {"--key", true, SetText(options.key_path)},
        {"--client-ca", true, SetText(options.client_ca_path)},
        {"--crl", true,
         [&](const std::string& v) {
             if (v.empty()) return std::string("must not be empty");
             options.crl_paths.push_back(v);
             return std::string();
         }},
        {"--allow-anonymous-clients", false,
         [&](const std::string&) {
             options.allow_anonymous_clients = true;
             return std::string();
         }},
        {"--max-request-bytes", true, SetSize(options.max_request_bytes)},
        {"--max-batch-bytes", true, SetSize(options.max_batch_bytes)},
        {"--max-record-bytes", true, SetSize(options.max_record_bytes)},
        {"--max-inflight-bytes", true, SetSize(options.max_inflight_bytes)},
        {"--handshake-timeout", true, SetTime(options.handshake_timeout)},
        {"--header-timeout", true, SetTime(options.header_timeout)},
        {"--request-timeout", true, SetTime(options.request_timeout)},
        {"--idle-timeout", true, SetTime(options.idle_timeout)},
        {"--max-connections", true, SetCount(options.max_connections, 1u << 20)},
        {"--max-connections-per-peer", true, SetCount(options.max_connections_per_peer, 1u << 20)},
        {"--proxy-protocol-from", true,
         [&](const std::string& v) { return options.proxy_protocol_from.Add(v); }},
        {"--io-threads", true, SetCount(options.io_threads, 256)},
        {"--workers", true, SetCount(options.workers, 256)},
        {"--log-format", true,
         [&](const std::string& v) {
             if (v == "text") {
                 options.log_format = LogFormat::kText;
             } else if (v == "json") {
                 options.log_format = LogFormat::kJson;
             } else {
                 return std::string("expects text or json");
             }
             return std::string();
         }},
        {"--fail-status", true,
         [&](const std::string& v) {
             const auto status = ParseUnsigned(v, 100, 599);
             if (!status) return std::string("expects an HTTP status from 100 to 599");
             options.fail_status = static_cast<int>(*status);
             return std::string();
         }},
        {"--fail-for", true,
         [&](const std::string& v) {
             const auto duration = ParseDuration(v);
             if (!duration) return std::string("expects a duration such as 10s or 500ms");
             options.fail_for = *duration;
             return std::string();
         }},
        {"--retry-after", true,
         [&](const std::string& v) {
             const auto seconds = ParseUnsigned(v, 0, 1u << 30);
             if (!seconds) return std::string("expects a number of seconds");
             options.retry_after_s = static_cast<long long>(*seconds);
             return std::string();
         }},
        {"--quiet", false,
         [&](const std::string&) {
             options.quiet = true;
             return std::string();
         }},
        {"--help", false,
         [&](const std::string&) {
             options.help = true;
             return std::string();
         }},
    };
    const std::string error = ParseOptions(table, argc, argv, first);
    if (!error.empty()) return error;
    return CheckConsistency(options);
}

}  // namespace lxfb_server
