// The settings of one context, parsed from the LX_FB_setCtxOpt blocks.
#pragma once

#include <cstdint>
#include <string>

#include "secret.h"
#include "time_scale.h"

namespace lxfb {

struct ServerInfo {
    std::string host;
    uint16_t port = 0;
};

struct ProxyInfo {
    int type = 0;  // LX_FB_PROXY_*
    std::string host;
    uint16_t port = 0;
    Secret user;
    Secret password;
};

struct BatchLimits {
    Millis interval{3000};  // unscaled
    int32_t entries = 10;
    int32_t bytes = 51200;
};

struct ContextOptions {
    ServerInfo server;
    Secret clientCertPem;  // certificate and private key
    std::string guid;
    ProxyInfo proxy;
    BatchLimits batch;
};

// Limits on option values.
constexpr int kMaxClientCertBytes = 1 << 20;
constexpr int kMaxGuidBytes = 256;
constexpr int32_t kMaxBatchIntervalSeconds = 86400;
constexpr int32_t kMaxBatchEntries = 100000;
constexpr int32_t kMaxBatchBytes = 64 << 20;

// Applies one option to `options`; result code of errors.h. Nothing changes on failure.
int applyContextOption(ContextOptions* options, int option, const void* value, int length);

// True for a host name or address text that can stand in a URL authority.
bool isUsableHost(const std::string& host);

}  // namespace lxfb
