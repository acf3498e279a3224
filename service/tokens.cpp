/*
 * Makes random secrets as text, and checks secrets and passwords through libsodium. The generators
 * draw their bytes from the RandomSource they are given, so that source alone decides the result.
 * Functions that call libsodium directly go through ensure_sodium first, and a new one must do the
 * same.
 */
#include "service/tokens.h"

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <mutex>

namespace pw::service {
namespace {

// Threads arriving during the first call wait for it to finish. sodium_init returns 1 when already
// initialised, so only a negative result is a failure.
void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Nothing in the service can run without it; no caller could go on.
        if (sodium_init() < 0) std::abort();
    });
}

// The bound must not be zero. For 10, limit is 4294967295 - 5 = 4294967290; without dropping the
// six values from there up, 0 to 5 would come slightly more often. A source stuck on 0xFF bytes
// would never leave the loop.
std::uint32_t uniform_below(RandomSource& random, std::uint32_t bound) {
    // Rejection sampling keeps every value equally likely.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        std::array<std::uint8_t, 4> bytes{};
        random.fill(bytes);
        const std::uint32_t value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                    std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
        if (value < limit) return value % bound;
    }
}

}  // namespace

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    ensure_sodium();
    if (a.size() != b.size()) return false;
    // An empty view may carry a null pointer, so it is settled before data() is used.
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string random_base64url_token(RandomSource& random) {
    ensure_sodium();
    std::array<std::uint8_t, 32> bytes{};
    random.fill(bytes);
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    // 32 bytes encode to 43 characters: 40 for the first 30 bytes and 3 for the last two. The
    // buffer had a 44th for the terminator, which is cut here.
    text.resize(43);
    sodium_memzero(bytes.data(), bytes.size());
    return text;
}

std::string random_hex_code(RandomSource& random) {
    ensure_sodium();
    std::array<std::uint8_t, 32> bytes{};
    random.fill(bytes);
    std::string hex(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
    hex.pop_back();
    sodium_memzero(bytes.data(), bytes.size());
    return hex;
}

std::string random_digit_code(RandomSource& random, int digits) {
    std::string code;
    // Leading zeros count, so the code must stay text. With digits at zero or below the result is
    // empty.
    for (int i = 0; i < digits; ++i) code += char('0' + uniform_below(random, 10));
    return code;
}

Result<std::string> hash_password(std::string_view password) {
    ensure_sodium();
    std::array<char, crypto_pwhash_STRBYTES> out{};
    // libsodium picks a new salt on each call, so hashing the same password twice gives different
    // strings; compare with password_matches, not with ==.
    if (crypto_pwhash_str(out.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return fail("password_hash_failed");
    }
    return std::string(out.data());
}

bool password_matches(std::string_view stored_hash, std::string_view password) {
    ensure_sodium();
    // libsodium expects a terminated string, which a string_view does not promise.
    const std::string hash(stored_hash);
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void spend_password_check_time(std::string_view password) {
    // Made by hash_password so that checking it costs the same as checking a real hash. It is
    // built once, so the first call also pays for the hashing.
    static const std::string decoy = [] {
        auto hash = hash_password("decoy password of no account");
        return hash ? *hash : std::string();
    }();
    (void)password_matches(decoy, password);
}

}  // namespace pw::service
