#pragma once
// The service's own certificate authority and its server certificate for
// 127.0.0.1, ::1 and localhost, kept in <data>/tls. The CA is made once and
// kept, so a program that trusts it stays able to connect after restarts; the
// server certificate is issued again when it is missing, near its end, or not
// signed by the CA on disk. Private keys are written with mode 0600.

#include <filesystem>

#include "core/result.h"

namespace pw::service {

struct TlsFiles {
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// Failure: "tls_setup_failed: <what>".
Result<TlsFiles> ensure_tls_files(const std::filesystem::path& data_dir);

}  // namespace pw::service
