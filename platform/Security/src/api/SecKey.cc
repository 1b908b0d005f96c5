#include "SecObjects.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

namespace lxsec {

CFTypeID keyTypeId() { return SecType<KeyObject>::id("SecKey"); }

namespace {

EVP_PKEY* keyOf(SecKeyRef key) {
    if (key == nullptr) return nullptr;
    KeyObject* object = payload<KeyObject>(key, keyTypeId());
    return object == nullptr ? nullptr : object->key.get();
}

// RSA: i2d_PublicKey writes the PKCS #1 RSAPublicKey.
CFDataRef rsaRepresentation(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key, &der);
    if (length <= 0) return nullptr;
    CFDataRef data = CFDataCreate(nullptr, der, length);
    OPENSSL_free(der);
    return data;
}

// EC: the X9.63 point, forced to the uncompressed form whatever the
// certificate used.
CFDataRef ecRepresentation(EVP_PKEY* key) {
    lx::EvpPkeyPtr copy(EVP_PKEY_dup(key));
    if (!copy || EVP_PKEY_set_utf8_string_param(
                     copy.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "uncompressed") != 1)
        return nullptr;
    unsigned char* point = nullptr;
    size_t length = EVP_PKEY_get1_encoded_public_key(copy.get(), &point);
    if (length == 0) return nullptr;
    CFDataRef data = CFDataCreate(nullptr, point, static_cast<CFIndex>(length));
    OPENSSL_free(point);
    return data;
}

}  // namespace
}  // namespace lxsec

using namespace lxsec;

extern "C" CFTypeID SecKeyGetTypeID(void) { return keyTypeId(); }

extern "C" CFDataRef SecKeyCopyExternalRepresentation(SecKeyRef key, CFErrorRef* error) {
    EVP_PKEY* pkey = keyOf(key);
    CFDataRef data = nullptr;
    if (pkey != nullptr) {
        switch (EVP_PKEY_get_base_id(pkey)) {
        case EVP_PKEY_RSA:
            data = rsaRepresentation(pkey);
            break;
        case EVP_PKEY_EC:
            data = ecRepresentation(pkey);
            break;
        default:
            break;
        }
    }
    ERR_clear_error();
    if (data == nullptr && error != nullptr)
        *error = makeStatusError(pkey == nullptr ? errSecParam : errSecUnimplemented);
    return data;
}

extern "C" size_t SecKeyGetBlockSize(SecKeyRef key) {
    EVP_PKEY* pkey = keyOf(key);
    if (pkey == nullptr) return 0;
    // A 2048-bit RSA key gives 256. Negative sizes must not reach the cast, which would make them
    // huge.
    const int size = EVP_PKEY_get_size(pkey);
    return size > 0 ? static_cast<size_t>(size) : 0;
}
