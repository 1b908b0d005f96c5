#include "command_outputs.h"

#include "ObrixCommonMsg.pb.h"
#include "ObrixFBEMsg.pb.h"

namespace obrix_host {
namespace {

template <typename Message>
std::string Parse(const std::string& output, Message& message) {
    // An empty output is a valid message with nothing set.
    if (!message.ParseFromString(output))
        return "the output is not a complete " + message.GetTypeName();
    return {};
}

}  // namespace

std::string DecodeServerInfo(const std::string& output, Json& decoded) {
    lum::obrix::FbServerInfo info;
    const std::string error = Parse(output, info);
    if (!error.empty()) return error;
    decoded = Json::object();
    if (info.has_fbe_server_host()) decoded["fbe_server_host"] = info.fbe_server_host();
    if (info.has_fbe_port()) decoded["fbe_port"] = info.fbe_port();
    if (info.has_fbe_cert()) decoded["fbe_cert"] = info.fbe_cert();
    if (info.has_product_lang_code()) decoded["product_lang_code"] = info.product_lang_code();
    return {};
}

std::string DecodeProxyInfo(const std::string& output, Json& decoded) {
    lum::obrix::FbProxyInfo info;
    const std::string error = Parse(output, info);
    if (!error.empty()) return error;
    decoded = Json::object();
    if (info.has_use_sys_proxy()) decoded["use_sys_proxy"] = info.use_sys_proxy();
    if (info.has_use_proxy()) decoded["use_proxy"] = info.use_proxy();
    if (info.has_protocol()) decoded["protocol"] = info.protocol();
    if (info.has_server_addr()) decoded["server_addr"] = info.server_addr();
    if (info.has_port()) decoded["port"] = info.port();
    if (info.has_need_password()) decoded["need_password"] = info.need_password();
    if (info.has_user_name()) decoded["user_name"] = info.user_name();
    if (info.has_password()) decoded["password"] = info.password();
    return {};
}

std::string DecodeGuid(const std::string& output, Json& decoded) {
    lum::obrix::StringType guid;
    const std::string error = Parse(output, guid);
    if (!error.empty()) return error;
    decoded = Json::object();
    if (guid.has_value()) decoded["guid"] = guid.value();
    return {};
}

}  // namespace obrix_host
