/*
 * Runs the identifier checks over accepted texts and near misses, many of them differing from a
 * good text in a single place. The cases call the functions directly and share nothing but a
 * constant sample UUID. Table rows use EXPECT and print their text on failure, so one bad row does
 * not hide those after it.
 */
#include "cloud/identifiers.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

constexpr const char* kUuid = "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f";

// The braced, urn and 32-digit forms and the one cut short fail on length alone. The rows with '_'
// and 'g' keep 36 characters, so they reach the checks of the hyphen at index 23 and of the last
// digit.
TEST(CanonicalUuid, OnlyTheLowerCaseHyphenatedNonNilFormPasses) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {kUuid, true},
        {"0F8E6C1A-3B2D-4C5E-9F70-1A2B3C4D5E6F", false},
        {"{0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f}", false},
        {"urn:uuid:0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f", false},
        {"0f8e6c1a3b2d4c5e9f701a2b3c4d5e6f", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6", false},
        {"0f8e6c1a-3b2d-4c5e-9f70_1a2b3c4d5e6f", false},
        {"0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6g", false},
        {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},  // any version and variant
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_canonical_uuid(c.text), c.ok) << c.text;
        EXPECT_EQ(parse_canonical_uuid(c.text).has_value(), c.ok) << c.text;
    }
    EXPECT_EQ(*parse_canonical_uuid(kUuid), kUuid);
}

TEST(AccountId, PrefixAndCanonicalUuidElseInvalidIdentity) {
    auto ok = check_account_id(std::string("account_") + kUuid);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->id(), std::string("account_") + kUuid);
    EXPECT_EQ(ok->environment(), "production");
    // The bare prefix is refused by its length before any UUID is looked at; the trailing space
    // makes the UUID part 37 characters.
    for (std::string bad : {std::string("account_"), std::string("account_0F8E6C1A-3B2D-4C5E-9F70-1A2B3C4D5E6F"),
                            std::string("account_00000000-0000-0000-0000-000000000000"),
                            std::string("account_{") + kUuid + "}", std::string(kUuid),
                            std::string("Account_") + kUuid, std::string("account_") + kUuid + " "}) {
        auto refused = check_account_id(bad);
        // Stops the test if one is accepted, since the next line reads an error that would not
        // exist.
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().text, "cloud_invalid_identity");
    }
}

TEST(Base64UrlToken, FortyThreeCanonicalCharactersOfThirtyTwoBytes) {
    const std::string good(42, 'A');
    EXPECT_TRUE(is_base64url_token(good + "A"));
    EXPECT_TRUE(is_base64url_token(good + "E"));  // 000100: low bits clear
    EXPECT_TRUE(is_base64url_token(std::string(42, '_') + "w"));
    EXPECT_FALSE(is_base64url_token(good + "B"));  // a non-zero unused bit
    EXPECT_FALSE(is_base64url_token(good + "D"));
    EXPECT_FALSE(is_base64url_token(good + "A="));
    EXPECT_FALSE(is_base64url_token(good + "AA"));
    EXPECT_FALSE(is_base64url_token(good));
    // This text and the next are 43 long, so it is '+' and '/', outside the alphabet, that get
    // them refused.
    EXPECT_FALSE(is_base64url_token(std::string(42, 'A') + "+"));
    EXPECT_FALSE(is_base64url_token(std::string(41, 'A') + "/A"));
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST(StoredAssetName, UuidWithAnOptionalShortLowerCaseExtension) {
    const std::string id = "0b1c2d3e-4f5a-4b6c-8d7e-9f0a1b2c3d4e";
    struct Case {
        std::string name;
        bool stored;
    };
    // Without its dot, "png" puts 'p' at index 36; in ".tar.gz" the second dot is refused as an
    // extension character.
    const Case cases[] = {
        {id, true},
        {id + ".png", true},
        {id + ".0123456789", true},
        {id + ".01234567890", false},  // 11 characters
        {id + ".", false},
        {id + ".PNG", false},
        {id + ".tar.gz", false},
        {id + "png", false},
        {"00000000-0000-0000-0000-000000000000.png", false},
        {"0B1C2D3E-4F5A-4B6C-8D7E-9F0A1B2C3D4E.png", false},
        {"../" + id, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_stored_asset_name(c.name), c.stored) << c.name;
}

}  // namespace
}  // namespace pw
