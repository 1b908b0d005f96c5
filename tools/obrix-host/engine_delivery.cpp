#include "engine_delivery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "LxUtil.h"

namespace obrix_host {
namespace {

constexpr const char* kEngineWorkDir =
    "/Library/Application Support/Lumorandix/common/lib/LXFBE/workdir";
constexpr const char* kFormatLine = "lxfb-delivery-status 1";

bool ParseCount(const std::string& text, uint64_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = value;
    return true;
}

}  // namespace

std::string EngineDeliveryPath() {
    return LxProductPath(kEngineWorkDir) + std::string("/delivery-status");
}
std::string DeadLetterPath() {
    return LxProductPath(kEngineWorkDir) + std::string("/dead-letters");
}

EngineDelivery ParseEngineDelivery(const std::string& text) {
    EngineDelivery status;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != kFormatLine) {
        status.problem = "not a delivery status of a known format";
        return status;
    }
    bool counts = true;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "stream") {
            status.stream = value;
        } else if (key == "state") {
            status.running = value == "running";
        } else if (key == "accepted") {
            counts = counts && ParseCount(value, status.accepted);
        } else if (key == "delivered") {
            counts = counts && ParseCount(value, status.delivered);
        } else if (key == "refused") {
            counts = counts && ParseCount(value, status.refused);
        } else if (key == "earlier-pending") {
            counts = counts && ParseCount(value, status.earlier_pending);
        } else if (key == "last-error") {
            status.last_error = value;
        } else if (key == "refused-range") {
            EngineDelivery::Refused range;
            std::istringstream words(value);
            if (words >> range.first >> range.last >> range.http_status)
                status.refused_ranges.push_back(range);
        }
    }
    if (!counts || status.stream.empty()) {
        status.problem = "damaged";
        return status;
    }
    status.found = true;
    return status;
}

EngineDelivery ReadEngineDelivery(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        EngineDelivery status;
        status.problem = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return status;
    }
    std::ostringstream text;
    text << in.rdbuf();
    EngineDelivery status = ParseEngineDelivery(text.str());
    if (!status.found) status.problem = path + " is " + status.problem;
    return status;
}

}  // namespace obrix_host
