#include "PlistConvert.h"

#include <climits>
#include <cstdlib>
#include <cstdint>

#include "CFTypeInfo.h"

namespace lum {
namespace obrix {

namespace {

// The value under `key`, or null when the key cannot be made or is absent.
// The dictionary keeps the value; the caller only borrows it.
CFTypeRef lookup(CFDictionaryRef dict, const char* key) {
    CFRef<CFStringRef> keyString(LxCreateCFStringFromString(key));
    if (!keyString) return nullptr;
    return CFDictionaryGetValue(dict, keyString.get());
}

bool readString(CFDictionaryRef dict, const char* key, std::string& out) {
    CFTypeRef value = lookup(dict, key);
    if (value == nullptr || CFGetTypeID(value) != TypeInfo<std::string>::GET_CF_TYPE_ID())
        return false;
    return convert(static_cast<CFStringRef>(value), out);
}

bool readInt32(CFDictionaryRef dict, const char* key, int32_t& out) {
    CFTypeRef value = lookup(dict, key);
    if (value == nullptr || CFGetTypeID(value) != Int32TypeInfo::CF_TYPE_ID) return false;
    int number = 0;
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), Int32TypeInfo::CF_NUM_TYPE, &number))
        return false;
    out = number;
    return true;
}

bool readBool(CFDictionaryRef dict, const char* key, bool& out) {
    CFTypeRef value = lookup(dict, key);
    if (value == nullptr || CFGetTypeID(value) != TypeInfo<bool>::CF_TYPE_ID) return false;
    out = value != static_cast<CFTypeRef>(kCFBooleanFalse);
    return true;
}

// Adds key → value to the dictionary, which retains both.
class DictWriter {
public:
    explicit DictWriter(CFMutableDictionaryRef dict) : dict_(dict) {}

    bool putString(const char* key, const std::string& text) {
        return put(key, CFRef<CFTypeRef>(LxCreateCFStringFromString(text.c_str())));
    }
    bool putInt32(const char* key, int32_t number) {
        return put(key, CFRef<CFTypeRef>(
                            CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &number)));
    }
    bool putBool(const char* key, bool flag) {
        return put(key, CFRef<CFTypeRef>::retain(flag ? kCFBooleanTrue : kCFBooleanFalse));
    }

private:
    bool put(const char* key, CFRef<CFTypeRef> value) {
        CFRef<CFStringRef> keyString(LxCreateCFStringFromString(key));
        if (!keyString || !value) return false;
        CFDictionarySetValue(dict_, keyString.get(), value.get());
        return true;
    }

    CFMutableDictionaryRef dict_;
};

}  // namespace

bool convert(CFDictionaryRef dict, FbGeneralCfg& message) {
    if (dict == nullptr) return false;
    std::string text;
    int32_t number = 0;
    bool flag = false;
    // In field order; a key without a value of its type leaves the field as it was.
    if (readString(dict, "fbe_server_host", text)) message.set_fbe_server_host(text);
    if (readInt32(dict, "fbe_port", number)) message.set_fbe_port(number);
    if (readString(dict, "fbe_cert", text)) message.set_fbe_cert(text);
    if (readBool(dict, "use_sys_proxy", flag)) message.set_use_sys_proxy(flag);
    if (readBool(dict, "use_proxy", flag)) message.set_use_proxy(flag);
    if (readInt32(dict, "protocol", number)) message.set_protocol(number);
    if (readString(dict, "server_addr", text)) message.set_server_addr(text);
    if (readInt32(dict, "port", number)) message.set_port(number);
    if (readBool(dict, "need_password", flag)) message.set_need_password(flag);
    if (readString(dict, "user_name", text)) message.set_user_name(text);
    if (readString(dict, "password", text)) message.set_password(text);
    if (readBool(dict, "enable_feedback", flag)) message.set_enable_feedback(flag);
    if (readInt32(dict, "product_id", number)) message.set_product_id(number);
    if (readString(dict, "product_version", text)) message.set_product_version(text);
    if (readInt32(dict, "product_lang_code", number)) message.set_product_lang_code(number);
    return message.IsInitialized();
}

bool convert(const FbGeneralCfg& m, CFMutableDictionaryRef dict) {
    if (dict == nullptr || !m.IsInitialized()) return false;
    CFDictionaryRemoveAllValues(dict);
    DictWriter w(dict);
    return (!m.has_fbe_server_host() || w.putString("fbe_server_host", m.fbe_server_host())) &&
           (!m.has_fbe_port() || w.putInt32("fbe_port", m.fbe_port())) &&
           (!m.has_fbe_cert() || w.putString("fbe_cert", m.fbe_cert())) &&
           (!m.has_use_sys_proxy() || w.putBool("use_sys_proxy", m.use_sys_proxy())) &&
           (!m.has_use_proxy() || w.putBool("use_proxy", m.use_proxy())) &&
           (!m.has_protocol() || w.putInt32("protocol", m.protocol())) &&
           (!m.has_server_addr() || w.putString("server_addr", m.server_addr())) &&
           (!m.has_port() || w.putInt32("port", m.port())) &&
           (!m.has_need_password() || w.putBool("need_password", m.need_password())) &&
           (!m.has_user_name() || w.putString("user_name", m.user_name())) &&
           (!m.has_password() || w.putString("password", m.password())) &&
           (!m.has_enable_feedback() || w.putBool("enable_feedback", m.enable_feedback())) &&
           (!m.has_product_id() || w.putInt32("product_id", m.product_id())) &&
           (!m.has_product_version() || w.putString("product_version", m.product_version())) &&
           (!m.has_product_lang_code() || w.putInt32("product_lang_code", m.product_lang_code()));
}

bool convert(CFDictionaryRef dict, General& message) {
    if (dict == nullptr) return false;
    int32_t number = 0;
    bool flag = false;
    if (readInt32(dict, "worker_thread", number)) message.set_worker_thread(number);
    if (readBool(dict, "protect_obrix_self", flag)) message.set_protect_obrix_self(flag);
    // A value that is not a list of strings leaves the list as it was, or empty.
    convert(dict, "load_signature", *message.mutable_load_signature());
    return message.IsInitialized();
}

bool convert(CFArrayRef array, google::protobuf::RepeatedPtrField<std::string>& list) {
    if (array == nullptr) return false;
    list.Clear();
    const CFIndex count = CFArrayGetCount(array);
    for (CFIndex i = 0; i < count; ++i) {
        std::string* text = list.Add();
        CFTypeRef element = CFArrayGetValueAtIndex(array, i);
        if (element == nullptr || CFGetTypeID(element) != TypeInfo<std::string>::GET_CF_TYPE_ID() ||
            !convert(static_cast<CFStringRef>(element), *text)) {
            list.Clear();
            return false;
        }
    }
    return true;
}

bool convert(CFStringRef text, std::string& out) {
    if (text == nullptr) return false;
    if (const char* direct = CFStringGetCStringPtr(text, kCFStringEncodingUTF8)) {
        out = direct;
        return true;
    }
    const CFIndex length = CFStringGetLength(text);
    if (length <= 0) {
        out.clear();
        return true;
    }
    // Up to four UTF-8 bytes per UTF-16 unit, and the terminator.
    if (length > (LONG_MAX - 1) / 4) return false;
    const CFIndex size = 4 * length;
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr) return false;
    buffer[size] = '\0';
    const bool converted = LxGetCStringFromCFString(text, buffer, size);
    if (converted) out = buffer;
    std::free(buffer);
    return converted;
}

}  // namespace obrix
}  // namespace lum
