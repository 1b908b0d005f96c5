#include "result_names.h"

#include "LxPlugin.h"
#include "errors.h"

namespace obrix_host {
namespace {

struct NamedCode {
    int code;
    const char* name;
};

constexpr NamedCode kPluginResults[] = {
    {LXP_OK, "success"},
    {LXP_NO_GUID, "nothing to return"},
    {LXP_FAILED, "failed"},
    {LXP_BAD_PARAMETER, "bad parameter"},
    {LXP_NO_MEMORY, "out of memory or unusable input"},
    {LXP_MISSING_REQUIRED, "input lacks required fields"},
};

}  // namespace

bool IsPluginResult(int code) {
    for (const NamedCode& entry : kPluginResults) {
        if (entry.code == code) return true;
    }
    return false;
}

const char* ResultName(int code) {
    for (const NamedCode& entry : kPluginResults) {
        if (entry.code == code) return entry.name;
    }
    return lxfb::resultText(code);
}

std::string NamedResult(int code) { return std::to_string(code) + " " + ResultName(code); }

}  // namespace obrix_host
