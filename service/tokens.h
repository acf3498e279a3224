#pragma once
// Secrets the service hands out and how it keeps them: every credential,
// challenge and code is stored only as its SHA-256 digest, compared in
// constant time, and passwords only as Argon2id hashes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/random.h"
#include "core/result.h"

namespace pw::service {

// Equal length and equal bytes, in time that depends only on the length.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// 32 random bytes as canonical unpadded base64url (43 characters): session
// credentials and e-mail code challenges.
std::string random_base64url_token(RandomSource& random);

// 64 lower-case hexadecimal characters from 32 random bytes: browser sign-in
// codes.
std::string random_hex_code(RandomSource& random);

// A decimal code of `digits` digits, each uniformly distributed.
std::string random_digit_code(RandomSource& random, int digits);

// Argon2id in libsodium's self-describing string form. "password_hash_failed"
// when the memory for the hash cannot be had.
Result<std::string> hash_password(std::string_view password);
bool password_matches(std::string_view stored_hash, std::string_view password);
// Spends the time of one verification; used for addresses without an account
// so that the answer time does not tell whether the account exists.
void spend_password_check_time(std::string_view password);

}  // namespace pw::service
