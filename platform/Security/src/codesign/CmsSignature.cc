/*
 * Reads and verifies the CMS SignedData blob of a code signature. Both entry points begin with
 * parseDer, which bounds the size, screens the digest algorithms before OpenSSL decodes the
 * structure, and insists on one signer. From there readCms collects certificates, signed
 * attributes and the time-stamp token without checking the outer signature, while verifyCms checks
 * that signature over detached content. Neither judges the certificate chain. A time-stamp token
 * is itself a CMS message, so it passes through parseDer as well.
 */
#include "CmsSignature.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

namespace lxsec {
namespace {

constexpr const char* kOidCdHashPlist = "1.2.840.113635.100.9.1";
constexpr const char* kOidCdHashes = "1.2.840.113635.100.9.2";

// The digests a code signature may use. Anything else is refused before
// OpenSSL sets up its digest chain (whose failure path leaks in 3.0).
bool isAcceptedDigest(const ASN1_OBJECT* algorithm) {
    switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1:
    case NID_sha224:
    case NID_sha256:
    case NID_sha384:
    case NID_sha512:
        return true;
    default:
        return false;
    }
}

// Reads one BER header of the expected tag and class. `length` is the
// content length, which must fit in what remains; an indefinite length
// (Apple's signatures use them) stands for all that remains.
bool berHeader(const unsigned char*& p, long& remaining, int expectedTag, int expectedClass,
               long& length) {
    // ASN1_get_object moves p past the header, so the old position is needed to charge the header
    // octets to `remaining`. With 260 bytes left and header 30 82 01 00, four octets are consumed,
    // 256 remain, and the length of 256 just fits.
    const unsigned char* start = p;
    int tag, cls;
    const int ret = ASN1_get_object(&p, &length, &tag, &cls, remaining);
    // Bit 0x80 of the result reports a malformed header, and bit 0x01, tested below, reports the
    // indefinite form.
    if ((ret & 0x80) != 0 || tag != expectedTag || cls != expectedClass) return false;
    remaining -= static_cast<long>(p - start);
    if ((ret & 0x01) != 0) length = remaining;
    return length <= remaining;
}

// ContentInfo { contentType, [0] SignedData { version, digestAlgorithms SET, ... } }:
// every entry of digestAlgorithms must be an accepted digest.
bool digestAlgorithmsAccepted(ByteView der) {
    const unsigned char* p = der.data();
    long remaining = static_cast<long>(der.size());
    long length;
    if (!berHeader(p, remaining, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, length)) return false;
    // Entering a constructed element narrows `remaining` to its content, while skipping a
    // primitive one moves p and reduces `remaining` by its length. Mixing the two up would let
    // later headers be read outside their parent.
    remaining = length;
    if (!berHeader(p, remaining, V_ASN1_OBJECT, V_ASN1_UNIVERSAL, length)) return false;
    p += length;
    remaining -= length;
    if (!berHeader(p, remaining, 0, V_ASN1_CONTEXT_SPECIFIC, length)) return false;
    remaining = length;
    if (!berHeader(p, remaining, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, length)) return false;
    remaining = length;
    if (!berHeader(p, remaining, V_ASN1_INTEGER, V_ASN1_UNIVERSAL, length)) return false;
    p += length;
    remaining -= length;
    if (!berHeader(p, remaining, V_ASN1_SET, V_ASN1_UNIVERSAL, length)) return false;
    const unsigned char* end = p + length;
    // An indefinite SET ends with the end-of-contents octets.
    while (p < end && !(end - p >= 2 && p[0] == 0 && p[1] == 0)) {
        // On success d2i_X509_ALGOR moves p past the entry it decoded, which is what advances the
        // loop.
        X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(end - p));
        if (algorithm == nullptr) {
            ERR_clear_error();
            return false;
        }
        const bool accepted = isAcceptedDigest(algorithm->algorithm);
        X509_ALGOR_free(algorithm);
        if (!accepted) return false;
    }
    // An empty SET also ends here, since the loop has nothing to refuse. The digest the signer
    // names is checked separately in parseDer.
    return true;
}

// Returns null unless there is exactly one signer. The pointer is borrowed from `cms` and must not
// be freed or used after it.
CMS_SignerInfo* onlySigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) return nullptr;
    return sk_CMS_SignerInfo_value(signers, 0);
}

// The order matters: the size limit comes first and also keeps the cast to long in range, then the
// digest screen runs on the raw bytes, and only then does OpenSSL build the structure. A non-null
// result is SignedData with one signer whose digest is accepted.
lx::CmsPtr parseDer(ByteView der) {
    if (der.empty() || der.size() > kMaxCmsSize || !digestAlgorithmsAccepted(der)) return nullptr;
    const unsigned char* p = der.data();
    lx::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    // Clears the error queue whether or not decoding worked, so stale entries do not surface in a
    // later, unrelated OpenSSL call.
    ERR_clear_error();
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return nullptr;
    CMS_SignerInfo* si = onlySigner(cms.get());
    X509_ALGOR* digest = nullptr;
    if (si == nullptr) return nullptr;
    // The signer names its digest in its own field, apart from the digestAlgorithms SET, so
    // passing the earlier screen says nothing about this one.
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digest, nullptr);
    if (digest == nullptr || !isAcceptedDigest(digest->algorithm)) return nullptr;
    return cms;
}

// The null test is needed because ASN1_TIME_to_tm takes null to mean the current time. timegm
// reads the fields as UTC, where mktime would apply the local zone.
std::optional<time_t> toTime(const ASN1_TIME* time) {
    struct tm tm;
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    return timegm(&tm);
}

// A message without certificates is not an error here; `out` just stays empty, and the caller
// decides whether a signer is required. The count is checked before the first append, so 33
// certificates leave `out` untouched.
OSStatus readCertificates(CMS_ContentInfo* cms, std::vector<lx::X509Ptr>& out) {
    lx::X509StackPtr certs(CMS_get1_certs(cms));
    if (!certs) return errSecSuccess;
    if (sk_X509_num(certs.get()) > static_cast<int>(kMaxCmsCertificates))
        return errSecCSSignatureInvalid;
    for (int i = 0; i < sk_X509_num(certs.get()); ++i)
        out.push_back(lx::X509Ptr::retain(sk_X509_value(certs.get(), i)));
    return errSecSuccess;
}

// Matches on the identifier stored in the SignerInfo (issuer and serial number, or subject key
// identifier); a compare result of 0 means equal. The first match wins, and null means the message
// does not carry the signer's certificate.
lx::X509Ptr findSigner(CMS_SignerInfo* si, const std::vector<lx::X509Ptr>& certs) {
    for (const lx::X509Ptr& cert : certs)
        if (CMS_SignerInfo_cert_cmp(si, cert.get()) == 0) return lx::X509Ptr::retain(cert.get());
    return nullptr;
}

// The single value of the signed attribute `oid`; null when absent.
// Several attributes of one type are refused by the caller through *count.
ASN1_TYPE* signedAttribute(CMS_SignerInfo* si, const char* oid, int& count) {
    lx::Asn1ObjectPtr object(OBJ_txt2obj(oid, 1));
    count = 0;
    if (!object) return nullptr;
    // Searching from -1 starts at the first attribute. Searching again from the found index looks
    // only behind it, so a second hit means the attribute is repeated, reported as a count of 2
    // with a null value.
    int index = CMS_signed_get_attr_by_OBJ(si, object.get(), -1);
    if (index < 0) return nullptr;
    if (CMS_signed_get_attr_by_OBJ(si, object.get(), index) >= 0) {
        count = 2;
        return nullptr;
    }
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, index);
    count = X509_ATTRIBUTE_count(attr);
    return count == 1 ? X509_ATTRIBUTE_get0_type(attr, 0) : nullptr;
}

// The count is tested before the value because null alone is ambiguous: with count 0 the attribute
// is absent, which is fine, while with any other count it is malformed. A repeated attribute gives
// count 2 and null, hence errSecCSSignatureInvalid.
OSStatus readCdHashPlist(CMS_SignerInfo* si, CmsDetails& out) {
    int count;
    ASN1_TYPE* value = signedAttribute(si, kOidCdHashPlist, count);
    if (count == 0) return errSecSuccess;
    if (value == nullptr || value->type != V_ASN1_OCTET_STRING) return errSecCSSignatureInvalid;
    const ASN1_OCTET_STRING* text = value->value.octet_string;
    // The bytes belong to the CMS object, which readCms frees on return, so they are copied.
    out.cdHashPlist.emplace(text->data, text->data + text->length);
    return errSecSuccess;
}

// Each value: SEQUENCE { digestAlgorithm OBJECT IDENTIFIER, digest OCTET STRING }.
bool readBoundDigest(const ASN1_TYPE* value, BoundDigest& out) {
    if (value->type != V_ASN1_SEQUENCE) return false;
    // For a SEQUENCE, ASN1_TYPE keeps the complete encoding including tag and length, so the data
    // can go straight to the decoder.
    const unsigned char* p = value->value.sequence->data;
    lx::Asn1TypeStackPtr items(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, value->value.sequence->length));
    if (!items || sk_ASN1_TYPE_num(items.get()) != 2) return false;
    const ASN1_TYPE* algorithm = sk_ASN1_TYPE_value(items.get(), 0);
    const ASN1_TYPE* digest = sk_ASN1_TYPE_value(items.get(), 1);
    if (algorithm->type != V_ASN1_OBJECT || digest->type != V_ASN1_OCTET_STRING) return false;
    out.digestNid = OBJ_obj2nid(algorithm->value.object);
    out.digest.assign(digest->value.octet_string->data,
                      digest->value.octet_string->data + digest->value.octet_string->length);
    // An algorithm OpenSSL does not know maps to NID_undef and makes the value invalid. `out` may
    // already be filled when false is returned, so the caller must drop it.
    return out.digestNid != NID_undef;
}

// This attribute may hold several values, one per bound digest, so signedAttribute, which accepts
// just one, cannot be used. The attribute itself may still appear only once. Digests are gathered
// in a local vector, so one bad value leaves out.cdHashes unset.
OSStatus readCdHashes(CMS_SignerInfo* si, CmsDetails& out) {
    lx::Asn1ObjectPtr object(OBJ_txt2obj(kOidCdHashes, 1));
    if (!object) return errSecCSInternalError;
    int index = CMS_signed_get_attr_by_OBJ(si, object.get(), -1);
    if (index < 0) return errSecSuccess;
    if (CMS_signed_get_attr_by_OBJ(si, object.get(), index) >= 0) return errSecCSSignatureInvalid;
    X509_ATTRIBUTE* attr = CMS_signed_get_attr(si, index);
    std::vector<BoundDigest> digests;
    for (int i = 0; i < X509_ATTRIBUTE_count(attr); ++i) {
        BoundDigest bound;
        if (!readBoundDigest(X509_ATTRIBUTE_get0_type(attr, i), bound))
            return errSecCSSignatureInvalid;
        digests.push_back(std::move(bound));
    }
    out.cdHashes = std::move(digests);
    return errSecSuccess;
}

// The signing time is optional information: an absent, oddly typed or unparsable value leaves it
// unset and does not fail the read.
void readSigningTime(CMS_SignerInfo* si, CmsDetails& out) {
    int index = CMS_signed_get_attr_by_NID(si, NID_pkcs9_signingTime, -1);
    if (index < 0) return;
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(si, index), 0);
    if (value == nullptr) return;
    if (value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME)
        out.signingTime = toTime(reinterpret_cast<const ASN1_TIME*>(value->value.asn1_string));
}

// A time stamp vouches for a signature by hashing its value. This recomputes that hash with the
// imprint's own algorithm over the signature of `si`, the outer signer, not the token's signer.
// Lengths are compared first so that memcmp stays inside the expected octets.
bool imprintCovers(TS_TST_INFO* info, CMS_SignerInfo* si) {
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info);
    const X509_ALGOR* algorithm = TS_MSG_IMPRINT_get_algo(imprint);
    const ASN1_OCTET_STRING* expected = TS_MSG_IMPRINT_get_msg(imprint);
    const EVP_MD* md = EVP_get_digestbyobj(algorithm->algorithm);
    const ASN1_OCTET_STRING* signature = CMS_SignerInfo_get0_signature(si);
    if (md == nullptr || expected == nullptr || signature == nullptr) return false;
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(signature->data, signature->length, digest, &length, md, nullptr) != 1)
        return false;
    return static_cast<int>(length) == expected->length &&
           std::memcmp(digest, expected->data, length) == 0;
}

// Returns nullopt for a token that cannot be read. A readable token with a wrong imprint or a bad
// signature is still returned, with the result recorded in its flags for the caller to weigh.
std::optional<TimeStampToken> readTimeStampToken(ASN1_TYPE* value, CMS_SignerInfo* si) {
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return std::nullopt;
    ByteView der(value->value.sequence->data, static_cast<size_t>(value->value.sequence->length));
    lx::CmsPtr token = parseDer(der);
    if (!token) return std::nullopt;
    ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
    CMS_SignerInfo* tokenSigner = onlySigner(token.get());
    if (content == nullptr || *content == nullptr || tokenSigner == nullptr) return std::nullopt;
    const unsigned char* p = (*content)->data;
    lx::TsTstInfoPtr info(d2i_TS_TST_INFO(nullptr, &p, (*content)->length));
    if (!info) return std::nullopt;
    std::optional<time_t> genTime = toTime(TS_TST_INFO_get_time(info.get()));
    if (!genTime) return std::nullopt;
    TimeStampToken out;
    out.genTime = *genTime;
    out.imprintMatches = imprintCovers(info.get(), si);
    // No certificates and no content are passed, so OpenSSL takes both from the token itself. The
    // flag leaves out the chain check, so true means only that the signature matches the embedded
    // certificate.
    out.signatureValid = CMS_verify(token.get(), nullptr, nullptr, nullptr, nullptr,
                                    CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    if (readCertificates(token.get(), out.certificates) != errSecSuccess) return std::nullopt;
    out.signer = findSigner(tokenSigner, out.certificates);
    return out;
}

}  // namespace

// `out` is reset first but filled step by step, so after an error it can hold partial data.
// Certificates must be read before findSigner, which picks from them.
OSStatus readCms(ByteView der, CmsDetails& out) {
    out = CmsDetails();
    lx::CmsPtr cms = parseDer(der);
    if (!cms) return errSecCSSignatureInvalid;
    CMS_SignerInfo* si = onlySigner(cms.get());
    if (si == nullptr) return errSecCSSignatureInvalid;
    OSStatus status = readCertificates(cms.get(), out.certificates);
    if (status != errSecSuccess) return status;
    out.signer = findSigner(si, out.certificates);
    if (!out.signer) return errSecCSSignatureInvalid;
    if ((status = readCdHashPlist(si, out)) != errSecSuccess) return status;
    if ((status = readCdHashes(si, out)) != errSecSuccess) return status;
    readSigningTime(si, out);
    // The token sits among the unsigned attributes because it is made over the finished signature
    // value. An unreadable token leaves timeStamp empty instead of failing the whole read.
    int index = CMS_unsigned_get_attr_by_NID(si, NID_id_smime_aa_timeStampToken, -1);
    if (index >= 0)
        out.timeStamp =
            readTimeStampToken(X509_ATTRIBUTE_get0_type(CMS_unsigned_get_attr(si, index), 0), si);
    ERR_clear_error();
    return errSecSuccess;
}

OSStatus verifyCms(ByteView der, ByteView content) {
    lx::CmsPtr cms = parseDer(der);
    if (!cms || onlySigner(cms.get()) == nullptr) return errSecCSSignatureInvalid;
    // BIO_new_mem_buf takes an int and treats a negative length as a request to call strlen, so
    // larger sizes must be stopped before the cast. The BIO reads `content` in place, so those
    // bytes must stay alive until CMS_verify returns.
    if (content.size() > static_cast<size_t>(INT32_MAX)) return errSecCSSignatureFailed;
    lx::BioPtr input(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    if (!input) return errSecAllocate;
    // The chain is evaluated by the trust step, at the signature's time.
    const int ok = CMS_verify(cms.get(), nullptr, nullptr, input.get(), nullptr,
                              CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY);
    ERR_clear_error();
    return ok == 1 ? errSecSuccess : errSecCSSignatureFailed;
}

}  // namespace lxsec
