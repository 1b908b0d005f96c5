/*
 * Orders certificates into chains and judges them with OpenSSL. orderChain() makes a leaf-first
 * list from loose certificates, and evaluateChain() verifies such a list against anchors, which
 * loadAnchorsFile() can supply. The time-stamp check runs the same two steps on the token's
 * signer, and its answer decides the moment evaluationTime() returns. Each evaluation builds its
 * own store and context, so nothing carries over between calls.
 */
#include "Trust.h"

#include "FileSnapshot.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace lxsec {
namespace {

// Apple's certificate extensions: marked critical, unknown to OpenSSL.
constexpr const char* kAppleExtensionArc = "1.2.840.113635.100.6.";

bool isAppleExtension(const X509_EXTENSION* ext) {
    char oid[128];
    int length = OBJ_obj2txt(oid, sizeof(oid),
                             X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext)), 1);
    return length > 0 && static_cast<size_t>(length) < sizeof(oid) &&
           std::strncmp(oid, kAppleExtensionArc, std::strlen(kAppleExtensionArc)) == 0;
}

// True when every critical extension OpenSSL does not handle is Apple's.
bool onlyAppleUnhandledCritical(X509* cert) {
    // OpenSSL reports the certificate, not which extension it stumbled on, so the whole list is
    // walked: one foreign critical extension is enough to refuse, even beside Apple's.
    for (int i = 0; i < X509_get_ext_count(cert); ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert, i);
        if (X509_EXTENSION_get_critical(ext) && !X509_supported_extension(ext) &&
            !isAppleExtension(ext))
            return false;
    }
    return true;
}

// OpenSSL passes `ok` as 0 for each problem it finds, and a return of 1 lets verification go on.
// Just one error can be overridden here; everything else keeps OpenSSL's own answer.
int verifyCallback(int ok, X509_STORE_CTX* ctx) {
    if (!ok && X509_STORE_CTX_get_error(ctx) == X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION) {
        X509* cert = X509_STORE_CTX_get_current_cert(ctx);
        if (cert != nullptr && onlyAppleUnhandledCritical(cert)) {
            // Without this reset the context could still report the extension error after a chain
            // that verified.
            X509_STORE_CTX_set_error(ctx, X509_V_OK);
            return 1;
        }
    }
    return ok;
}

// X509_check_issued matches names and key identifiers; it verifies no signature.
bool isSelfIssued(X509* cert) { return X509_check_issued(cert, cert) == X509_V_OK; }

bool leafHasUsage(X509* leaf, KeyUsage usage) {
    // Computes the cached extension flags; EXFLAG_XKUSAGE says the
    // extension is present at all (absent means "any" to OpenSSL).
    const uint32_t flags = X509_get_extension_flags(leaf);
    // Without the extension X509_get_extended_key_usage returns all bits set, so the mask test
    // below would pass.
    if ((flags & EXFLAG_XKUSAGE) == 0) return false;
    const uint32_t wanted = usage == KeyUsage::kCodeSigning ? XKU_CODE_SIGN : XKU_TIMESTAMP;
    return (X509_get_extended_key_usage(leaf) & wanted) != 0;
}

// Damaged or malformed certificates are fatal; other errors, such as an expired certificate or a
// missing issuer, are recoverable. An unhandled critical extension arrives here only if
// verifyCallback() did not accept it.
TrustVerdict verdictFor(int error) {
    switch (error) {
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return TrustVerdict::kFatalTrustFailure;
    default:
        return TrustVerdict::kRecoverableTrustFailure;
    }
}

}  // namespace

std::vector<lx::X509Ptr> orderChain(X509* leaf, const std::vector<lx::X509Ptr>& pool) {
    std::vector<lx::X509Ptr> chain;
    if (leaf == nullptr) return chain;
    chain.push_back(lx::X509Ptr::retain(leaf));
    X509* current = leaf;
    // The length cap counts the leaf too, so at most 15 issuers follow it.
    while (chain.size() < kMaxChainLength && !isSelfIssued(current)) {
        X509* issuer = nullptr;
        for (const lx::X509Ptr& candidate : pool) {
            bool used = false;
            // Skips certificates already in the chain, compared by content, so a second copy
            // counts as used. Without this, two certificates that issued each other would
            // alternate until the cap.
            for (const lx::X509Ptr& member : chain)
                used = used || X509_cmp(member.get(), candidate.get()) == 0;
            // The first match in pool order wins and is not reconsidered. It is a match of issuer
            // data only; signatures are verified in evaluateChain().
            if (!used && X509_check_issued(candidate.get(), current) == X509_V_OK) {
                issuer = candidate.get();
                break;
            }
        }
        if (issuer == nullptr) break;
        chain.push_back(lx::X509Ptr::retain(issuer));
        current = issuer;
    }
    return chain;
}

// A few hundred certificates at most; a larger file is not a trust list.
constexpr uint64_t kMaxAnchorsFileSize = 4 << 20;

std::vector<lx::X509Ptr> loadAnchorsFile(const std::string& path) {
    std::vector<lx::X509Ptr> anchors;
    // Read like a code file, so that only a regular file is read and a FIFO
    // in its place cannot block the check.
    std::unique_ptr<FileSnapshot> file;
    if (FileSnapshot::open(path, file) != FileSnapshot::OpenResult::kOk ||
        file->size() > kMaxAnchorsFileSize)
        return anchors;
    std::vector<uint8_t> pem(static_cast<size_t>(file->size()));
    if (!file->readAt(0, pem.size(), pem.data())) return anchors;
    // The BIO reads `pem` in place, so the vector must outlive it. The size cap above keeps the
    // cast to int in range.
    lx::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        ERR_clear_error();
        return anchors;
    }
    while (anchors.size() < 256) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        // Null means the end of the input or a certificate that does not parse; those read before
        // it are kept.
        if (cert == nullptr) break;
        anchors.emplace_back(cert);
    }
    // Running out of PEM blocks leaves an error in OpenSSL's per-thread queue, where later code
    // could take it for its own.
    ERR_clear_error();
    return anchors;
}

TrustOutcome evaluateChain(const std::vector<X509*>& chain, const std::vector<X509*>& anchors,
                           time_t when, KeyUsage usage) {
    TrustOutcome outcome;
    // An empty chain, like a failed allocation or setup further down, returns the default verdict
    // kInvalid.
    if (chain.empty() || chain.front() == nullptr) return outcome;
    if (!leafHasUsage(chain.front(), usage)) {
        outcome.verdict = TrustVerdict::kRecoverableTrustFailure;
        outcome.x509Error = X509_V_ERR_INVALID_PURPOSE;
        return outcome;
    }
    lx::X509StorePtr store(X509_STORE_new());
    lx::X509StackPtr untrusted(sk_X509_new_null());
    lx::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx) return outcome;
    for (X509* anchor : anchors) X509_STORE_add_cert(store.get(), anchor);
    // Starts at 1 because the leaf is handed over separately. These certificates only help to
    // build a path and are not trusted themselves. The stack gets its own reference to each,
    // dropped again if the push fails.
    for (size_t i = 1; i < chain.size(); ++i) {
        X509_up_ref(chain[i]);
        if (!sk_X509_push(untrusted.get(), chain[i])) X509_free(chain[i]);
    }
    // Must come before the init call, which copies the callback from the store into the context.
    X509_STORE_set_verify_cb(store.get(), verifyCallback);
    if (X509_STORE_CTX_init(ctx.get(), store.get(), chain.front(), untrusted.get()) != 1) {
        ERR_clear_error();
        return outcome;
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // Validity periods are tested at `when` instead of now, so a certificate that has since
    // expired can still pass.
    X509_VERIFY_PARAM_set_time(param, when);
    // Every anchor is trusted as given, also one that is not self-signed.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // OpenSSL 3.0 knows no code-signing purpose; the usage is checked above.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
    const int ok = X509_verify_cert(ctx.get());
    outcome.x509Error = X509_STORE_CTX_get_error(ctx.get());
    // X509_verify_cert can also return a negative value, so only exactly 1 counts as success.
    outcome.verdict = ok == 1 ? TrustVerdict::kUnspecified : verdictFor(outcome.x509Error);
    ERR_clear_error();
    return outcome;
}

bool timeStampTrusted(const CmsDetails& cms, const std::vector<X509*>& anchors) {
    if (!cms.timeStamp || !cms.timeStamp->imprintMatches || !cms.timeStamp->signatureValid ||
        !cms.timeStamp->signer)
        return false;
    const TimeStampToken& token = *cms.timeStamp;
    std::vector<lx::X509Ptr> chain = orderChain(token.signer.get(), token.certificates);
    std::vector<X509*> raw;
    // Borrowed pointers: `chain` keeps the certificates alive until evaluateChain() returns.
    for (const lx::X509Ptr& cert : chain) raw.push_back(cert.get());
    // Judged at the token's own time, so a token stays good after its authority's certificate
    // expires.
    return evaluateChain(raw, anchors, token.genTime, KeyUsage::kTimeStamping).verdict ==
           TrustVerdict::kUnspecified;
}

time_t evaluationTime(const CmsDetails& cms, const std::vector<X509*>& anchors) {
    // The dereference relies on timeStampTrusted() answering true only when a token is present.
    if (timeStampTrusted(cms, anchors)) return cms.timeStamp->genTime;
    // The signingTime attribute is written by the signer itself: a key whose
    // certificate has expired could claim any past moment. Only a trusted
    // authority's token moves the clock back.
    return std::time(nullptr);
}

}  // namespace lxsec
