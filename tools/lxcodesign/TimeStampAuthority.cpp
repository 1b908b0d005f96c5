/*
 * Plays both sides of an RFC 3161 exchange inside one process. The signature value is hashed into
 * a request, the request is encoded to DER in memory, and OpenSSL's responder answers it from a
 * context that holds the key, certificate, policy and digest. The token is then taken out of the
 * response and handed back as DER. A failed step returns false with a message built from OpenSSL's
 * error queue, and `token` is written only on success.
 */
#include "TimeStampAuthority.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ts.h>

#include "OpenSslPtr.h"

namespace lum {
namespace obrix {

namespace {

// A private arc: the token names the policy it was made under, and a local
// authority has no registered one.
constexpr const char* kLocalPolicy = "1.3.6.1.4.1.99999.1.1";

// Adds the oldest queued error to `what`, then empties the queue so that leftovers do not turn up
// in a later message. With an empty queue the text is `what` alone.
std::string SslError(const std::string& what) {
    std::string text = what;
    if (unsigned long code = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += std::string(": ") + buf;
    }
    ERR_clear_error();
    return text;
}

// The BIO reads the string's own memory without copying it, so `text` must outlive the BIO.
lx::BioPtr MemoryBio(const std::string& text) {
    return lx::BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Returns null when any step fails; the caller turns that into its error text.
lx::TsReqPtr RequestFor(const std::vector<uint8_t>& signatureValue) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    if (EVP_Digest(signatureValue.data(), signatureValue.size(), digest, &digestLen, EVP_sha256(),
                   nullptr) != 1)
        return nullptr;
    lx::X509AlgorPtr algorithm(X509_ALGOR_new());
    lx::TsMsgImprintPtr imprint(TS_MSG_IMPRINT_new());
    lx::TsReqPtr request(TS_REQ_new());
    // X509_ALGOR_set0 takes over the object it is given, here OpenSSL's static SHA-256 entry. The
    // later setters copy, so `algorithm` and `imprint` stay with their own pointers. The cert_req
    // flag asks for the signer's certificate inside the token.
    if (!algorithm || !imprint || !request ||
        X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr) != 1 ||
        TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) != 1 ||
        TS_MSG_IMPRINT_set_msg(imprint.get(), digest, static_cast<int>(digestLen)) != 1 ||
        TS_REQ_set_version(request.get(), 1) != 1 ||
        TS_REQ_set_msg_imprint(request.get(), imprint.get()) != 1 ||
        TS_REQ_set_cert_req(request.get(), 1) != 1)
        return nullptr;
    return request;
}

}  // namespace

bool LxMakeTimeStampToken(const std::vector<uint8_t>& signatureValue,
                          const LxTimeStampIdentity& authority, std::vector<uint8_t>& token,
                          std::string& error) {
    lx::BioPtr keyBio = MemoryBio(authority.keyPem);
    lx::EvpPkeyPtr key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr)
                              : nullptr);
    lx::BioPtr certBio = MemoryBio(authority.certPem);
    lx::X509Ptr cert(certBio ? PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr)
                             : nullptr);
    if (!key || !cert)
        return error = SslError("cannot read the time-stamp authority's key or certificate"), false;
    // A token signed with a key that does not match would fail verification against the
    // certificate it names.
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return error = SslError("the time-stamp key does not belong to its certificate"), false;

    lx::TsRespCtxPtr ctx(TS_RESP_CTX_new());
    // The 1 restricts the text to the dotted numeric form. The request names no policy, so the
    // responder falls back on this default. It also refuses imprint digests it was not told about,
    // which is why SHA-256 is added below.
    lx::Asn1ObjectPtr policy(OBJ_txt2obj(kLocalPolicy, 1));
    // set_signer_cert refuses a certificate without the timeStamping usage.
    if (!ctx || !policy || TS_RESP_CTX_set_signer_cert(ctx.get(), cert.get()) != 1 ||
        TS_RESP_CTX_set_signer_key(ctx.get(), key.get()) != 1 ||
        TS_RESP_CTX_set_def_policy(ctx.get(), policy.get()) != 1 ||
        TS_RESP_CTX_add_md(ctx.get(), EVP_sha256()) != 1 ||
        TS_RESP_CTX_set_signer_digest(ctx.get(), EVP_sha256()) != 1)
        return error = SslError("cannot set up the time-stamp authority"), false;
    if (!authority.chainPem.empty()) {
        lx::BioPtr chainBio = MemoryBio(authority.chainPem);
        lx::X509StackPtr chain(sk_X509_new_null());
        while (chainBio && chain) {
            X509* extra = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr);
            if (extra == nullptr) break;
            // A failed push does not take ownership, so the certificate is freed here.
            if (!sk_X509_push(chain.get(), extra)) X509_free(extra);
        }
        // Running out of PEM data ends the loop but leaves an error queued, which would otherwise
        // colour the next message.
        ERR_clear_error();
        // The context takes its own references, so `chain` may go away at the end of this block.
        if (!chain || TS_RESP_CTX_set_certs(ctx.get(), chain.get()) != 1)
            return error = SslError("cannot read the time-stamp chain"), false;
    }

    lx::TsReqPtr request = RequestFor(signatureValue);
    lx::BioPtr requestDer(BIO_new(BIO_s_mem()));
    if (!request || !requestDer || i2d_TS_REQ_bio(requestDer.get(), request.get()) != 1)
        return error = SslError("cannot make the time-stamp request"), false;
    lx::TsRespPtr response(TS_RESP_create_response(ctx.get(), requestDer.get()));
    // A refusal also arrives as a response object, so the status has to be read too: 0 means
    // granted.
    if (!response ||
        ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(TS_RESP_get_status_info(response.get()))) != 0)
        return error = SslError("the time-stamp authority granted no token"), false;
    unsigned char* der = nullptr;
    // With `der` null the encoder allocates the buffer itself, hence the OPENSSL_free after the
    // copy. The token still belongs to `response`.
    const int length = i2d_PKCS7(TS_RESP_get_token(response.get()), &der);
    if (length <= 0) return error = SslError("cannot encode the time-stamp token"), false;
    token.assign(der, der + length);
    OPENSSL_free(der);
    return true;
}

}  // namespace obrix
}  // namespace lum
