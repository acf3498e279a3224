/*
 * Wraps OpenSSL's SHA-256 as an incremental hasher, fed by update() and read by finish(), and as a
 * one-call function for text already in memory. Failures abort, so callers have no error to
 * handle.
 */
#include "core/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace pw {
namespace {

// Only an unusable OpenSSL (no memory for a context, no SHA-256) fails a
// digest step; nothing that needs a digest could go on without it.
void require(int outcome) {
    if (outcome != 1) std::abort();
}

}  // namespace

void Sha256::ContextFree::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    // Checked before the context is used; a null one means allocation failed.
    if (!context_) std::abort();
    require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
}

void Sha256::update(std::string_view bytes) {
    require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

void Sha256::update(std::span<const unsigned char> bytes) {
    require(EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    require(EVP_DigestFinal_ex(context_.get(), digest.data(), &length));
    // The digest array must be filled exactly, or its tail would be zeros passed off as hash.
    if (length != digest.size()) std::abort();
    // Finalizing ends the context's use, so it is initialised again and the next update() starts a
    // fresh digest.
    require(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
    return digest;
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256Digest digest{};
    unsigned int length = 0;
    require(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr));
    if (length != digest.size()) std::abort();
    return digest;
}

std::string to_hex(std::span<const unsigned char> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        // High half first: 0x3A becomes "3a", and leading zeros are kept.
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0F]);
    }
    return hex;
}

std::string sha256_hex(std::string_view bytes) { return to_hex(sha256(bytes)); }

}  // namespace pw
