#include "serve_options.h"

#include <vector>

#include "duration_text.h"
#include "option_table.h"

namespace lxfb_server {
namespace {

// The setter keeps a reference to the field, so the field must outlive it. Refusing an empty value
// lets an empty path go on meaning "not given", which CheckConsistency relies on.
std::function<std::string(const std::string&)> SetText(std::string& field) {
  return [&field](const std::string& value) {
    // The text is wrapped in std::string because a lambda without a declared return type needs the
    // same type from each return.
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

std::string CheckConsistency(const ServeOptions& options) {
  if (options.help) return {};
  if (options.db_path.empty()) return "--db is required";
  if (options.cert_path.empty() || options.key_path.empty()) {
    return "--cert and --key are required";
  }
  if (options.fail_status == 0 &&
      (options.fail_for.count() != 0 || options.retry_after_s >= 0)) {
    return "--fail-for and --retry-after need --fail-status";
  }
  return {};
}

}  // namespace

std::string ParseServeOptions(int argc, char** argv, int first,
                              ServeOptions& options) {
  const std::vector<OptionDef> table = {
      {"--listen", true,
       [&](const std::string& v) {
         const auto address = ParseListenAddress(v);
         if (!address) return std::string("expects HOST:PORT");
         options.listen = *address;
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
      {"--cert", true, SetText(options.cert_path)},
      {"--key", true, SetText(options.key_path)},
      {"--client-ca", true, SetText(options.client_ca_path)},
      {"--max-request-bytes", true, SetSize(options.max_request_bytes)},
      {"--max-batch-bytes", true, SetSize(options.max_batch_bytes)},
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
