/*
 * Parses minisign public keys and signatures and checks data against them with libsodium. Parsing
 * is strict: a fixed number of lines, prefixed comments and base64 of an exact length. A
 * MinisignVerifier then goes through start, update for each chunk in order, and finish: start
 * checks the key id and the signature over the trusted comment, update feeds a BLAKE2b state, and
 * finish checks the main signature over the resulting hash. Until finish succeeds, nothing is
 * known about the data.
 */
#include "desktop/updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace pw {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The minisign tool's own bounds on comments.
constexpr size_t kUntrustedCommentMax = 1024;
constexpr size_t kTrustedCommentMax = 8192;
// Applied before any splitting or decoding, so oversized input costs no further work.
constexpr size_t kFileTextMax = 16384;
constexpr size_t kHashLength = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

// The arrays and offsets below use 32 and 64 as literals; a mismatch with libsodium stops the
// build.
static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

void ensure_sodium() {
    // Idempotent and thread-safe; a failure leaves libsodium unusable, which
    // no caller can work around.
    if (sodium_init() < 0) std::abort();
}

// libsodium's decoder compares only a character's low byte after sign
// extension, so a byte with the high bit set can pass for "/" or "+": every
// character is checked against the alphabet first.
bool only_base64_characters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
               c == '=';
    });
}

// Strict standard base64 of exactly `length` bytes: padded, nothing around
// it, no stray low bits.
Result<std::vector<std::uint8_t>> decode_exact(std::string_view text, size_t length, std::string_view what) {
    ensure_sodium();
    if (!only_base64_characters(text)) return fail("minisign: " + std::string(what) + " is not base64");
    // One spare byte lets input that is one byte too long decode and be reported as a wrong
    // length. Longer input overflows the buffer, which makes the decoder fail instead.
    std::vector<std::uint8_t> bytes(length + 1);
    size_t decoded = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder returns success even when it stops early, so the end must
    // also be compared with the end of the text.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &decoded, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("minisign: " + std::string(what) + " is not base64");
    }
    if (decoded != length) return fail("minisign: " + std::string(what) + " has the wrong length");
    bytes.resize(length);
    return bytes;
}

// The file's lines without their ends; one final line end is optional and a
// "\r" before each "\n" is taken as part of the end.
Result<std::vector<std::string_view>> split_lines(std::string_view text, size_t expected) {
    // The returned lines are views into `text`, which must outlive them.
    if (text.size() > kFileTextMax) return fail("minisign: file too large");
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // Text without a final line end leaves here; with one, the loop ends on empty text.
        // "a\r\nb" and "a\nb\n" both give "a" and "b", while an extra blank line counts and breaks
        // the expected number.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    if (lines.size() != expected) return fail("minisign: wrong number of lines");
    return lines;
}

Result<std::string_view> comment_of(std::string_view line, std::string_view prefix, size_t max) {
    // The message drops the prefix's last two characters, the colon and the space.
    if (!line.starts_with(prefix)) return fail("minisign: missing \"" + std::string(prefix.substr(0, prefix.size() - 2)) + "\" line");
    line.remove_prefix(prefix.size());
    if (line.size() > max) return fail("minisign: comment too long");
    if (line.find('\0') != std::string_view::npos) return fail("minisign: comment holds a NUL");
    return line;
}

bool signature_holds(const std::array<std::uint8_t, 64>& signature, std::span<const std::uint8_t> message,
                     const MinisignKey& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.public_key.data()) == 0;
}

}  // namespace

Result<MinisignKey> parse_minisign_key_file(std::string_view text) {
    auto lines = TRY(split_lines(text, 2));
    TRY(comment_of(lines[0], kUntrustedPrefix, kUntrustedCommentMax));
    // 42 bytes: the algorithm in bytes 0 and 1, the key id in 2 to 9 and the public key in 10 to
    // 41.
    auto bytes = TRY(decode_exact(lines[1], 2 + 8 + 32, "public key"));
    if (bytes[0] != 'E' || bytes[1] != 'd') return fail("minisign: unsupported key algorithm");
    MinisignKey key;
    std::copy_n(bytes.begin() + 2, 8, key.key_id.begin());
    std::copy_n(bytes.begin() + 10, 32, key.public_key.begin());
    return key;
}

// Takes a whole key file wrapped in one more layer of base64, comment line included, and passes
// the decoded text to parse_minisign_key_file.
Result<MinisignKey> parse_minisign_key(std::string_view encoded) {
    ensure_sodium();
    if (encoded.size() > kFileTextMax || !only_base64_characters(encoded)) {
        return fail("minisign: public key is not base64");
    }
    // Base64 shrinks when decoded, four characters to at most three bytes, so the encoded size is
    // always enough room.
    std::string text(encoded.size(), '\0');
    size_t decoded = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), encoded.data(), encoded.size(),
                          nullptr, &decoded, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != encoded.data() + encoded.size()) {
        return fail("minisign: public key is not base64");
    }
    text.resize(decoded);
    return parse_minisign_key_file(text);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = TRY(split_lines(text, 4));
    TRY(comment_of(lines[0], kUntrustedPrefix, kUntrustedCommentMax));
    // The same layout as a key, with 64 signature bytes from offset 10: 74 in total.
    auto signature_bytes = TRY(decode_exact(lines[1], 2 + 8 + 64, "signature"));
    // "Ed" marks a signature over the raw data and "ED" one over its hash. The verifier keeps just
    // a running hash, so it can check only the second kind.
    if (signature_bytes[0] == 'E' && signature_bytes[1] == 'd') return fail("minisign: legacy signature refused");
    if (signature_bytes[0] != 'E' || signature_bytes[1] != 'D') return fail("minisign: unsupported signature algorithm");
    const std::string_view trusted = TRY(comment_of(lines[2], kTrustedPrefix, kTrustedCommentMax));
    auto global = TRY(decode_exact(lines[3], 64, "comment signature"));

    MinisignSignature signature;
    std::copy_n(signature_bytes.begin() + 2, 8, signature.key_id.begin());
    std::copy_n(signature_bytes.begin() + 10, 64, signature.signature.begin());
    // Copied, because `trusted` is a view into the caller's text.
    signature.trusted_comment = std::string(trusted);
    std::copy_n(global.begin(), 64, signature.global_signature.begin());
    return signature;
}

// Holds copies of the key and signature, so the parsed objects need not outlive the verifier.
struct MinisignVerifier::State {
    MinisignKey key;
    std::array<std::uint8_t, 64> signature{};
    crypto_generichash_state hash{};
    bool finished = false;
};

// The special members are defined here, after State is complete, because unique_ptr needs the full
// type to destroy it. A moved-from verifier has no state and must not be updated or finished.
MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::start(const MinisignKey& key, const MinisignSignature& signature) {
    ensure_sodium();
    // Signing by a different key gets its own message here, before any signature is computed.
    if (key.key_id != signature.key_id) return fail("minisign: signed by another key");
    // The comment's signature covers the 64 main signature bytes followed by the comment text
    // without its prefix, which ties the comment to this one signature.
    std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
    covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (!signature_holds(signature.global_signature, covered, key)) {
        return fail("minisign: the trusted comment's signature does not verify");
    }
    auto state = std::make_unique<State>();
    state->key = key;
    state->signature = signature.signature;
    // No key is used, and the length must match the one given to the final call in finish.
    crypto_generichash_init(&state->hash, nullptr, 0, kHashLength);
    return MinisignVerifier(std::move(state));
}

void MinisignVerifier::update(std::span<const std::uint8_t> bytes) {
    crypto_generichash_update(&state_->hash, bytes.data(), bytes.size());
}

void MinisignVerifier::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> MinisignVerifier::finish() {
    if (state_->finished) return fail("minisign: check already finished");
    // Set before the result is known, because finalizing uses up the hash state: a second call
    // fails whether the first one succeeded or not.
    state_->finished = true;
    std::array<std::uint8_t, kHashLength> hash{};
    crypto_generichash_final(&state_->hash, hash.data(), hash.size());
    // The signed message is the 64-byte hash, not the data itself.
    if (!signature_holds(state_->signature, hash, state_->key)) return fail("minisign: the signature does not verify");
    return {};
}

// One-shot form for data already in memory; it takes the same three steps, so the errors are the
// same as for streamed data.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data) {
    auto verifier = TRY(MinisignVerifier::start(key, signature));
    verifier.update(data);
    return verifier.finish();
}

}  // namespace pw
