/*
 * Creates P-256 keys and X.509 certificates through OpenSSL and writes them out as PEM. Both kinds
 * of certificate start in new_cert, which fills in version, serial, dates, key and subject; the
 * caller then sets the issuer, adds extensions and signs last, since the signature covers all that
 * was set before it. A server certificate takes its issuer name and signature from an Authority,
 * so that has to be made first. A failed check ends the build with a "tls_setup_failed" error, and
 * the smart pointers free what was built so far.
 */
#include "service/certificates.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace pw::service {
namespace {

tl::unexpected<Error> tls_error(const char* what) { return fail(std::string("tls_setup_failed: ") + what); }

// OpenSSL calls report failure as 0 or a negative number, so only values above zero pass.
// X509_sign returns the signature's size, which passes too.
Result<void> ok_or(int rc, const char* what) {
    if (rc <= 0) return tls_error(what);
    return {};
}

Result<void> add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context gives computed values their source: "hash" is taken from cert's public key,
    // "keyid:always" from the issuer's key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return tls_error("extension");
    const int rc = X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so ext is freed whether or not the call succeeded.
    X509_EXTENSION_free(ext);
    return ok_or(rc, "add extension");
}

Result<CertPtr> new_cert(const std::string& common_name, EVP_PKEY* subject_key, Validity validity) {
    CertPtr cert(X509_new());
    if (!cert) return tls_error("certificate");
    // The version field counts from zero: 2 means X.509 v3, the version that allows extensions.
    TRY(ok_or(X509_set_version(cert.get(), 2), "version"));
    unsigned char serial[16];
    TRY(ok_or(RAND_bytes(serial, sizeof serial), "serial"));
    // DER puts a zero byte before a positive number whose first byte is 0x80 or above; with the
    // top bit clear the serial fits in 16 bytes.
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return tls_error("serial");
    // Both offsets count from the current time: the default of -3600 starts validity an hour ago,
    // which tolerates a peer whose clock runs behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), validity.from_seconds);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.until_seconds);
    TRY(ok_or(X509_set_pubkey(cert.get(), subject_key), "public key"));
    TRY(ok_or(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
              "subject"));
    return cert;
}

}  // namespace

Result<KeyPtr> new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return tls_error("key generation");
    return key;
}

Result<Authority> new_authority(const std::string& common_name, Validity validity,
                                const std::string& name_constraints) {
    Authority ca{TRY(new_key()), nullptr};
    ca.cert = TRY(new_cert(common_name, ca.key.get(), validity));
    X509* c = ca.cert.get();
    TRY(ok_or(X509_set_issuer_name(c, X509_get_subject_name(c)), "issuer"));
    // With pathlen:0 no further CA can stand between this one and a server certificate.
    TRY(add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
    TRY(add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign"));
    // new_server_cert needs this identifier on the CA: "keyid:always" fails when the issuer has
    // none.
    TRY(add_extension(c, c, NID_subject_key_identifier, "hash"));
    if (!name_constraints.empty()) {
        TRY(add_extension(c, c, NID_name_constraints, ("critical," + name_constraints).c_str()));
    }
    TRY(ok_or(X509_sign(c, ca.key.get(), EVP_sha256()), "sign CA"));
    return ca;
}

Result<CertPtr> new_server_cert(const Authority& ca, EVP_PKEY* subject_key, const std::string& common_name,
                                const std::string& alt_names, Validity validity) {
    CertPtr cert = TRY(new_cert(common_name, subject_key, validity));
    X509* leaf = cert.get();
    X509* issuer = ca.cert.get();
    TRY(ok_or(X509_set_issuer_name(leaf, X509_get_subject_name(issuer)), "issuer"));
    TRY(add_extension(leaf, issuer, NID_basic_constraints, "critical,CA:FALSE"));
    // A P-256 key only signs in the TLS handshake, so digitalSignature is enough.
    TRY(add_extension(leaf, issuer, NID_key_usage, "critical,digitalSignature"));
    TRY(add_extension(leaf, issuer, NID_ext_key_usage, "serverAuth"));
    TRY(add_extension(leaf, issuer, NID_subject_alt_name, alt_names.c_str()));
    TRY(add_extension(leaf, issuer, NID_authority_key_identifier, "keyid:always"));
    TRY(ok_or(X509_sign(leaf, ca.key.get(), EVP_sha256()), "sign server certificate"));
    return cert;
}

Result<std::string> pem_of_cert(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) <= 0) return tls_error("write certificate");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    // data points into the BIO's own buffer, so the bytes are copied before bio is freed on
    // return.
    return std::string(data, std::size_t(n));
}

Result<std::string> pem_of_key(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM holds the key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        return tls_error("write key");
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, std::size_t(n));
    OPENSSL_cleanse(data, std::size_t(n));
    return pem;
}

}  // namespace pw::service
