#pragma once
// The service's own certificate authority and its server certificate for
// 127.0.0.1, ::1 and localhost, kept in <data>/tls. The CA is made once and
// kept, so a program that trusts it stays able to connect after restarts; the
// server certificate is issued again when it is missing, near its end, or not
// signed by the CA on disk. Private keys are written with mode 0600.

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace pw::service {

struct TlsFiles {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Failure: "tls_setup_failed: <what>".
Result<TlsFiles> ensure_tls_files(const std::filesystem::path& data_dir);

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// What a listener's TLS sessions are made from: TLS 1.2 and up, AES-GCM and
// ChaCha20 only, no session tickets (a ticket key kept for the process's
// life would undo forward secrecy for every session it sealed).
// Failure: "tls_setup_failed: listener".
Result<SslCtxPtr> server_tls_context(std::string_view cert_pem, std::string_view key_pem);

}  // namespace pw::service
