#include "service/tls.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "core/atomic_file.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

constexpr long kDay = 86400;
constexpr long kCaLifetime = 3650 * kDay;
constexpr long kLeafLifetime = 365 * kDay;
constexpr long kLeafRenewBefore = 30 * kDay;

tl::unexpected<Error> tls_error(const char* what) { return fail(std::string("tls_setup_failed: ") + what); }

Result<void> ok_or(int rc, const char* what) {
    if (rc <= 0) return tls_error(what);
    return {};
}

Result<KeyPtr> new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return tls_error("key generation");
    return key;
}

Result<void> add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) return tls_error("extension");
    const int rc = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ok_or(rc, "add extension");
}

Result<CertPtr> new_cert(const char* common_name, EVP_PKEY* subject_key, long lifetime) {
    CertPtr cert(X509_new());
    if (!cert) return tls_error("certificate");
    TRY(ok_or(X509_set_version(cert.get(), 2), "version"));
    unsigned char serial[16];
    TRY(ok_or(RAND_bytes(serial, sizeof serial), "serial"));
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return tls_error("serial");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), lifetime);
    TRY(ok_or(X509_set_pubkey(cert.get(), subject_key), "public key"));
    TRY(ok_or(X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
              "subject"));
    return cert;
}

Result<std::string> pem_of_cert(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) <= 0) return tls_error("write certificate");
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, std::size_t(n));
}

Result<std::string> pem_of_key(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) <= 0) {
        return tls_error("write key");
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    std::string pem(data, std::size_t(n));
    OPENSSL_cleanse(data, std::size_t(n));
    return pem;
}

Result<void> write_file(const fs::path& path, Result<std::string> pem) {
    if (!pem) return fail(pem.error());
    auto written = replace_file_atomically(path, *pem);
    OPENSSL_cleanse(pem->data(), pem->size());
    if (!written) return tls_error("write file");
    return {};
}

Result<CertPtr> read_cert(const fs::path& path) {
    auto text = read_small_file(path, 1 << 16);
    if (!text) return tls_error("read certificate");
    BioPtr bio(BIO_new_mem_buf(text->data(), int(text->size())));
    CertPtr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) return tls_error("read certificate");
    return cert;
}

Result<KeyPtr> read_key(const fs::path& path) {
    auto text = read_small_file(path, 1 << 16);
    if (!text) return tls_error("read key");
    BioPtr bio(BIO_new_mem_buf(text->data(), int(text->size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    OPENSSL_cleanse(text->data(), text->size());
    if (!key) return tls_error("read key");
    return key;
}

struct Authority {
    KeyPtr key;
    CertPtr cert;
};

Result<Authority> make_authority(const fs::path& cert_path, const fs::path& key_path) {
    Authority ca{TRY(new_key()), nullptr};
    ca.cert = TRY(new_cert("Plumweft Cloud Local CA", ca.key.get(), kCaLifetime));
    X509* c = ca.cert.get();
    TRY(ok_or(X509_set_issuer_name(c, X509_get_subject_name(c)), "issuer"));
    TRY(add_extension(c, c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0"));
    TRY(add_extension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign"));
    TRY(add_extension(c, c, NID_subject_key_identifier, "hash"));
    TRY(ok_or(X509_sign(c, ca.key.get(), EVP_sha256()), "sign CA"));
    // Key first: a certificate on disk without its key would be kept forever.
    TRY(write_file(key_path, pem_of_key(ca.key.get())));
    TRY(write_file(cert_path, pem_of_cert(c)));
    return ca;
}

Result<Authority> load_or_make_authority(const fs::path& cert_path, const fs::path& key_path) {
    if (fs::exists(cert_path) && fs::exists(key_path)) {
        Authority ca{TRY(read_key(key_path)), TRY(read_cert(cert_path))};
        if (X509_check_private_key(ca.cert.get(), ca.key.get()) == 1 &&
            X509_cmp_time(X509_get0_notAfter(ca.cert.get()), nullptr) > 0) {
            return ca;
        }
    }
    return make_authority(cert_path, key_path);
}

bool leaf_still_good(const fs::path& cert_path, const fs::path& key_path, const Authority& ca) {
    auto cert = read_cert(cert_path);
    auto key = read_key(key_path);
    if (!cert || !key) return false;
    if (X509_check_private_key(cert->get(), key->get()) != 1) return false;
    if (X509_verify(cert->get(), X509_get0_pubkey(ca.cert.get())) != 1) return false;
    time_t renew_at = time(nullptr) + kLeafRenewBefore;
    return X509_cmp_time(X509_get0_notAfter(cert->get()), &renew_at) > 0;
}

Result<void> issue_leaf(const Authority& ca, const fs::path& cert_path, const fs::path& key_path) {
    KeyPtr key = TRY(new_key());
    CertPtr cert = TRY(new_cert("127.0.0.1", key.get(), kLeafLifetime));
    X509* leaf = cert.get();
    X509* issuer = ca.cert.get();
    TRY(ok_or(X509_set_issuer_name(leaf, X509_get_subject_name(issuer)), "issuer"));
    TRY(add_extension(leaf, issuer, NID_basic_constraints, "critical,CA:FALSE"));
    TRY(add_extension(leaf, issuer, NID_key_usage, "critical,digitalSignature"));
    TRY(add_extension(leaf, issuer, NID_ext_key_usage, "serverAuth"));
    TRY(add_extension(leaf, issuer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"));
    TRY(add_extension(leaf, issuer, NID_authority_key_identifier, "keyid:always"));
    TRY(ok_or(X509_sign(leaf, ca.key.get(), EVP_sha256()), "sign server certificate"));
    TRY(write_file(key_path, pem_of_key(key.get())));
    return write_file(cert_path, pem_of_cert(leaf));
}

}  // namespace

Result<TlsFiles> ensure_tls_files(const fs::path& data_dir) {
    const fs::path dir = data_dir / "tls";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return tls_error("create folder");
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    const TlsFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    const fs::path ca_key = dir / "ca-key.pem";
    Authority ca = TRY(load_or_make_authority(files.ca_cert, ca_key));
    if (!leaf_still_good(files.server_cert, files.server_key, ca)) {
        TRY(issue_leaf(ca, files.server_cert, files.server_key));
    }
    return files;
}

}  // namespace pw::service
