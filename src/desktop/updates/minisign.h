#pragma once
// Signatures of release packages in the minisign format: a public key (the
// built-in form is the base64 text of the key file, comment line and key
// line), a signature file of four lines, and the check with libsodium:
// Ed25519 over the BLAKE2b-512 hash of the package, streamed, and over the
// signature plus the trusted comment. Only the hashed form ("ED") counts; the
// legacy form over the raw bytes ("Ed") is refused, since it would need the
// whole package in memory.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignKey {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    MinisignKeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    // The text after "trusted comment: ", covered by the global signature.
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key file's text: "untrusted comment: …" and the base64 key line.
Result<MinisignKey> parse_minisign_key_file(std::string_view text);
// The built-in form: the key file's text in base64.
Result<MinisignKey> parse_minisign_key(std::string_view encoded);
// The signature file's text.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks a package as it streams past: `start` checks the key id and the
// trusted comment's signature, `update` hashes, `finish` checks the hash's.
class MinisignVerifier {
public:
    static Result<MinisignVerifier> start(const MinisignKey& key, const MinisignSignature& signature);
    MinisignVerifier(MinisignVerifier&&) noexcept;
    MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
    ~MinisignVerifier();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Once only.
    Result<void> finish();

private:
    struct State;
    explicit MinisignVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The whole check of bytes held in memory.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

}  // namespace pw
