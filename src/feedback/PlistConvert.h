// Converters between property-list dictionaries and the settings messages.
// Reading sets only the fields whose key holds a value of the right type
// (never clearing one); writing replaces the dictionary's contents with one
// key per present field. Keys are matched exactly.
#ifndef LX_FEEDBACK_PLIST_CONVERT_H
#define LX_FEEDBACK_PLIST_CONVERT_H

#include <CoreFoundation/CoreFoundation.h>
#include <google/protobuf/repeated_field.h>

#include <string>

#include "CFRef.h"
#include "LxUtil.h"
#include "ObrixFBEMsg.pb.h"
#include "ObrixServiceInternalMsg.pb.h"

namespace lum {
namespace obrix {

// The "General" entry of the plug-in's settings into `message`. False only
// for a null dict.
bool convert(CFDictionaryRef dict, FbGeneralCfg& message);

// Every present field of `message` into `dict`, which is emptied first.
// False for a null dict or when a key or value cannot be made; `dict` then
// holds the pairs written so far.
bool convert(const FbGeneralCfg& message, CFMutableDictionaryRef dict);

// The "General" entry of the service's settings into `message`. False only
// for a null dict.
bool convert(CFDictionaryRef dict, General& message);

// `array`'s strings into `list`, in order. False for a null array, or an
// element that is not a convertible string (the list is then empty).
bool convert(CFArrayRef array, google::protobuf::RepeatedPtrField<std::string>& list);

// The UTF-8 text of `text` into `out`. False (out untouched) for null text
// or a failed conversion.
bool convert(CFStringRef text, std::string& out);

// The array under `key` into `list`. False, with `list` untouched, when
// there is no array under the key.
template <typename T>
bool convert(CFDictionaryRef dict, const char* key, google::protobuf::RepeatedPtrField<T>& list) {
    if (dict == nullptr || key == nullptr) return false;
    CFRef<CFStringRef> keyString(LxCreateCFStringFromString(key));
    if (!keyString) return false;
    const void* value = CFDictionaryGetValue(dict, keyString.get());
    if (value == nullptr || CFGetTypeID(value) != CFArrayTypeInfo::CF_TYPE_ID) return false;
    return convert(static_cast<CFArrayRef>(value), list);
}

}  // namespace obrix
}  // namespace lum

#endif  // LX_FEEDBACK_PLIST_CONVERT_H
