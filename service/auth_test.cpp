/*
 * Checks the rules that sign-in rests on: address normalisation, the mapping of error texts to
 * status and code, password hashing and length, and the growing wait after wrong codes. The cases
 * call plain functions with fixed inputs and need no store, clock or service context.
 */
#include <gtest/gtest.h>

#include "service/auth.h"
#include "service/http_answer.h"
#include "service/store.h"
#include "service/tokens.h"

namespace pw::service {
namespace {

TEST(EmailRule, NormalisesAndRefuses) {
    struct Case {
        std::string raw;
        std::optional<std::string> expected;
    };
    // The literals are split after \x01 and \x85 because a hex escape would otherwise take the
    // following "b" as one more digit. The last case shows that bytes beyond ASCII are accepted
    // when they are not control characters.
    const Case cases[] = {
        {"  Ada@Example.COM\t", "ada@example.com"},
        {std::string(242, 'a') + "@example.com", std::string(242, 'a') + "@example.com"},  // 254 bytes
        {std::string(243, 'a') + "@example.com", std::nullopt},
        {"no-at-sign", std::nullopt},
        {"@example.com", std::nullopt},
        {"ada@", std::nullopt},
        {"a\x01" "b@example.com", std::nullopt},
        {"a\xc2\x85" "b@example.com", std::nullopt},  // U+0085
        {"\xe7\x8e\x8b@example.com", "\xe7\x8e\x8b@example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_email(c.raw), c.expected) << c.raw;
}

// A text may carry its own status in front, as in "401 session_device_limit". One that does not
// have the form of a known code, or whose status is no error, becomes 500 "internal_error".
TEST(ErrorAnswers, StatusComesFromTheCodeAndInternalTextNeverLeaks) {
    EXPECT_EQ(status_and_code("invalid_json"), std::make_pair(400, std::string("invalid_json")));
    EXPECT_EQ(status_and_code("401 session_device_limit"), std::make_pair(401, std::string("session_device_limit")));
    EXPECT_EQ(status_and_code("store_failed"), std::make_pair(503, std::string("store_failed")));
    EXPECT_EQ(status_and_code("tls_setup_failed: write key"), std::make_pair(500, std::string("internal_error")));
    EXPECT_EQ(status_and_code("401 Not A Code"), std::make_pair(500, std::string("internal_error")));
    EXPECT_EQ(status_and_code("200 fine"), std::make_pair(500, std::string("internal_error")));
}

TEST(Passwords, AreArgon2idAndVerifyOnlyTheSamePassword) {
    auto hash = hash_password("密码 with spaces");
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(password_matches(*hash, "密码 with spaces"));
    EXPECT_FALSE(password_matches(*hash, "密码 with space"));
    EXPECT_NE(*hash_password("same"), *hash_password("same"));  // salted
}

TEST(Passwords, LengthsCountCodePoints) {
    std::string chinese;
    // Three bytes each, so the accepted password is 384 bytes long but exactly 128 code points.
    for (int i = 0; i < 128; ++i) chinese += "\xe5\xaf\x86";
    EXPECT_TRUE(is_sign_in_password(chinese));
    EXPECT_FALSE(is_sign_in_password(chinese + "\xe5\xaf\x86"));
    EXPECT_FALSE(is_sign_in_password(""));
    EXPECT_FALSE(is_new_password("seven77"));
    EXPECT_TRUE(is_new_password("eight888"));
}

TEST(WrongCodeWaits, NoneForTheFreeOnesThenDoublingUpToTheLongest) {
    const GrowingDelay delay{"k", 0, 10, 30, 3600};
    // From the tenth wrong code the wait is 30 seconds, doubled for each further one: 16 gives 30
    // * 64 = 1920, and 17 would give 3840 but is capped at 3600. The count of 100000 guards
    // against overflow in the doubling.
    const std::pair<int, std::int64_t> cases[] = {{0, 0},     {9, 0},     {10, 30},   {11, 60},
                                                  {16, 1920}, {17, 3600}, {40, 3600}, {100000, 3600}};
    for (const auto& [wrong, wait] : cases) EXPECT_EQ(delay.wait_after(wrong), wait) << wrong;
}

}  // namespace
}  // namespace pw::service
