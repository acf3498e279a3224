#pragma once
// Building a small certificate authority and server certificates for the
// loopback addresses: the service's own TLS files, and the per-run kit of the
// tests. Keys are P-256; every certificate is signed with SHA-256.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "core/result.h"

namespace pw::service {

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

// Seconds from now; negative values lie in the past.
struct Validity {
    long from_seconds = -3600;
    long until_seconds = 0;
};

struct Authority {
    KeyPtr key;
    CertPtr cert;
};

// Failures: "tls_setup_failed: <what>".
Result<KeyPtr> new_key();

// A self-signed CA that may sign server certificates only; with
// name_constraints (the extension's form, "permitted;DNS:localhost,..."),
// only for those names.
Result<Authority> new_authority(const std::string& common_name, Validity validity,
                                const std::string& name_constraints = {});

// A server certificate for `subject_key`, signed by the CA; alt_names in the
// extension's form ("IP:127.0.0.1,DNS:localhost").
Result<CertPtr> new_server_cert(const Authority& ca, EVP_PKEY* subject_key, const std::string& common_name,
                                const std::string& alt_names, Validity validity);

Result<std::string> pem_of_cert(X509* cert);
// The key's PEM; the library's copy is cleansed, the caller cleanses its own.
Result<std::string> pem_of_key(EVP_PKEY* key);

}  // namespace pw::service
