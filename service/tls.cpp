/*
 * Keeps a local certificate authority and a loopback server certificate as PEM files and returns
 * their paths. ensure_tls_files settles the authority first, then judges the stored server
 * certificate against it, so a replaced authority also brings a new server certificate. Each of
 * the two is written as a key followed by its certificate, and an interrupted write shows up as a
 * pair that does not match on the next run.
 */
#include "service/tls.h"

#include <openssl/pem.h>

#include <memory>
#include <string>

#include "core/atomic_file.h"
#include "service/certificates.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;

constexpr long kDay = 86400;
// In seconds: 3650 * 86400 = 315,360,000, which fits even a 32-bit long.
constexpr long kCaLifetime = 3650 * kDay;
constexpr long kLeafLifetime = 365 * kDay;
constexpr long kLeafRenewBefore = 30 * kDay;

tl::unexpected<Error> tls_error(const char* what) { return fail(std::string("tls_setup_failed: ") + what); }

// Takes the Result itself, so an encoding error passes through unchanged and nothing is written.
// The PEM text is wiped whether or not the write succeeded.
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
    // The BIO reads from text without copying it, so text must stay alive and unchanged until
    // parsing is done.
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
    // Wiped before the parse result is looked at, so a failed parse leaves no key text behind
    // either.
    OPENSSL_cleanse(text->data(), text->size());
    if (!key) return tls_error("read key");
    return key;
}

// Trusting the CA to try the web edition trusts it for the loopback names
// only, never for another site.
constexpr const char* kLoopbackOnly =
    "permitted;IP:127.0.0.1/255.255.255.255,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,"
    "permitted;DNS:localhost";

Result<Authority> make_authority(const fs::path& cert_path, const fs::path& key_path) {
    Authority ca = TRY(new_authority("Plumweft Cloud Local CA", Validity{-3600, kCaLifetime}, kLoopbackOnly));
    // Key first: a certificate on disk without its key would be kept forever.
    TRY(write_file(key_path, pem_of_key(ca.key.get())));
    // If this write fails, the next run finds no certificate, or an old one that does not match
    // the new key, and makes a new authority.
    TRY(write_file(cert_path, pem_of_cert(ca.cert.get())));
    return ca;
}

Result<Authority> load_or_make_authority(const fs::path& cert_path, const fs::path& key_path) {
    if (fs::exists(cert_path) && fs::exists(key_path)) {
        // A pair that exists but cannot be read or parsed ends in an error instead of being
        // replaced, since a new authority would lose the trust given to the old one.
        Authority ca{TRY(read_key(key_path)), TRY(read_cert(cert_path))};
        // One made before its names were constrained is replaced.
        if (X509_check_private_key(ca.cert.get(), ca.key.get()) == 1 &&
            X509_cmp_time(X509_get0_notAfter(ca.cert.get()), nullptr) > 0 &&
            X509_get_ext_by_NID(ca.cert.get(), NID_name_constraints, -1) >= 0) {
            return ca;
        }
    }
    return make_authority(cert_path, key_path);
}

// Unlike the authority's files, a missing or unreadable file here just means false, and the caller
// issues a new pair.
bool leaf_still_good(const fs::path& cert_path, const fs::path& key_path, const Authority& ca) {
    auto cert = read_cert(cert_path);
    auto key = read_key(key_path);
    if (!cert || !key) return false;
    if (X509_check_private_key(cert->get(), key->get()) != 1) return false;
    if (X509_verify(cert->get(), X509_get0_pubkey(ca.cert.get())) != 1) return false;
    // The end date must lie beyond this point: with 40 days left the certificate stays, with 20 it
    // is replaced. X509_cmp_time gives 0 for a date it cannot read, which also counts as not good.
    time_t renew_at = time(nullptr) + kLeafRenewBefore;
    return X509_cmp_time(X509_get0_notAfter(cert->get()), &renew_at) > 0;
}

Result<void> issue_leaf(const Authority& ca, const fs::path& cert_path, const fs::path& key_path) {
    KeyPtr key = TRY(new_key());
    CertPtr cert = TRY(new_server_cert(ca, key.get(), "127.0.0.1", "IP:127.0.0.1,IP:::1,DNS:localhost",
                                       Validity{-3600, kLeafLifetime}));
    TRY(write_file(key_path, pem_of_key(key.get())));
    return write_file(cert_path, pem_of_cert(cert.get()));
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
