/*
 * Holds the signature code to test vectors read from the source tree. Good vectors must verify in
 * one go and in pieces, and damaged, cut, foreign, legacy or malformed input must be refused.
 * `check` chains parsing and verifying, so a refusal by either step reaches the caller as one
 * failed result, and where the reason matters the exact error text is compared.
 */
#include "desktop/updates/minisign.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// The environment must name the source tree in PLUMWEFT_SOURCE_DIR before these tests run.
std::string vector_text(std::string_view name) {
    return testing::read_file_text(fs::path(std::getenv("PLUMWEFT_SOURCE_DIR")) / "testdata/updates/minisign" / name);
}

// Parsed afresh on each call, so a test can alter its copy without touching another's.
MinisignKey key() { return *parse_minisign_key(vector_text("key.pub.b64")); }

// A parse error leaves through TRY before any verifying, which lets one call stand for both steps.
Result<void> check(const MinisignKey& with, std::string_view signature_text, std::string_view data) {
    auto signature = TRY(parse_minisign_signature(signature_text));
    return verify_minisign(with, signature, data);
}

TEST(Minisign, SignaturesMadeByTheToolVerify) {
    for (const char* name : {"empty", "short", "long"}) {
        SCOPED_TRACE(name);
        const std::string data = vector_text(std::string(name) + ".bin");
        const std::string signature = vector_text(std::string(name) + ".minisig");
        EXPECT_TRUE(check(key(), signature, data));
        // The same key in its other form, the plain key file rather than its base64, has to give
        // the same answer.
        EXPECT_TRUE(check(*parse_minisign_key_file(vector_text("key.pub")), signature, data));
        EXPECT_EQ(parse_minisign_signature(signature)->trusted_comment, "plumweft 1.2.0 linux-x86_64");
    }
}

TEST(Minisign, StreamedInPiecesIsTheSameCheck) {
    const std::string data = vector_text("long.bin");
    auto signature = *parse_minisign_signature(vector_text("long.minisig"));
    // BLAKE2b works on blocks of 128 bytes. Pieces of 7 do not divide that: 18 of them make 126
    // bytes and the 19th straddles the block's end.
    for (size_t piece : {1u, 7u, 4096u, 65536u}) {
        // A new verifier for each piece size, since `finish` may be called once only.
        auto verifier = *MinisignVerifier::start(key(), signature);
        for (size_t at = 0; at < data.size(); at += piece) verifier.update(std::string_view(data).substr(at, piece));
        EXPECT_TRUE(verifier.finish()) << piece;
    }
}

TEST(Minisign, AnyFlippedBitOfDataOrSignatureFails) {
    const std::string data = vector_text("short.bin");
    const std::string signature = vector_text("short.minisig");
    // Bit i lives in byte i / 8 at position i % 8, so i = 13 flips bit 5 of byte 1.
    for (size_t i = 0; i < data.size() * 8; ++i) {
        std::string changed = data;
        changed[i / 8] = char(changed[i / 8] ^ (1 << (i % 8)));
        EXPECT_FALSE(check(key(), signature, changed)) << "data bit " << i;
    }
    // Everything after the untrusted comment is covered.
    const size_t covered_from = signature.find('\n') + 1;
    // The range takes in the line ends too, the last one included: it may be absent, but not
    // turned into another character.
    for (size_t i = covered_from * 8; i < signature.size() * 8; ++i) {
        std::string changed = signature;
        changed[i / 8] = char(changed[i / 8] ^ (1 << (i % 8)));
        EXPECT_FALSE(check(key(), changed, data)) << "signature bit " << i;
    }
}

TEST(Minisign, TruncationFails) {
    const std::string data = vector_text("long.bin");
    const std::string signature = vector_text("long.minisig");
    EXPECT_FALSE(check(key(), signature, std::string_view(data).substr(0, data.size() - 1)));
    EXPECT_FALSE(check(key(), signature, std::string_view(data).substr(0, 4096)));
    // Only the final line end may go.
    EXPECT_TRUE(check(key(), std::string_view(signature).substr(0, signature.size() - 1), data));
    // Stops one short of the cut accepted above: of 300 bytes, lengths 0 to 298 must fail while
    // 299 passes.
    for (size_t length = 0; length + 1 < signature.size(); ++length) {
        EXPECT_FALSE(check(key(), std::string_view(signature).substr(0, length), data)) << length;
    }
}

TEST(Minisign, OtherKeyAndLegacyFormAreRefused) {
    const std::string data = vector_text("short.bin");
    // Both directions are tried, a foreign signature under this key and this signature under a
    // foreign key.
    EXPECT_EQ(check(key(), vector_text("short.other.minisig"), data).error().text, "minisign: signed by another key");
    EXPECT_EQ(check(*parse_minisign_key_file(vector_text("other.pub")), vector_text("short.minisig"), data).error().text,
              "minisign: signed by another key");
    // Another key that claims this key's id.
    MinisignKey impostor = *parse_minisign_key_file(vector_text("other.pub"));
    // With the ids equal the id comparison can no longer refuse, so the refusal has to come from
    // the signature mathematics.
    impostor.key_id = key().key_id;
    EXPECT_FALSE(check(impostor, vector_text("short.minisig"), data));

    // The legacy form is turned away while parsing, before a key comes into play.
    EXPECT_EQ(parse_minisign_signature(vector_text("short.legacy.minisig")).error().text,
              "minisign: legacy signature refused");
}

TEST(Minisign, MalformedFilesAreRefused) {
    const std::string signature = vector_text("short.minisig");
    const std::string key_file = vector_text("key.pub");
    // Counts lines from 0 and leaves the line's own newline in place, so the number of lines stays
    // right and only the replaced content can be at fault.
    auto replace_line = [](std::string text, size_t index, std::string_view with) {
        size_t start = 0;
        for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
        return text.replace(start, text.find('\n', start) - start, with);
    };
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    // Each file breaks one rule, and the exact text shows that this rule refused it. Lengths are
    // chosen for that: 99 letters and one "=" decode to 74 bytes, the right 2 + 8 + 64, which
    // leaves only the algorithm wrong, while the 16 characters of the short signature give 10
    // bytes.
    const Case signatures[] = {
        {"no untrusted comment", replace_line(signature, 0, "comment: x"), "minisign: missing \"untrusted comment\" line"},
        {"no trusted comment", replace_line(signature, 2, "trusted: x"), "minisign: missing \"trusted comment\" line"},
        {"signature not base64", replace_line(signature, 1, "RUT*"), "minisign: signature is not base64"},
        {"signature short", replace_line(signature, 1, "RUQAAAAAAAAAAA=="), "minisign: signature has the wrong length"},
        {"comment signature short", replace_line(signature, 3, "AAAA"), "minisign: comment signature has the wrong length"},
        {"extra line", signature + "more\n", "minisign: wrong number of lines"},
        {"long trusted comment", replace_line(signature, 2, "trusted comment: " + std::string(8193, 'x')),
         "minisign: comment too long"},
        {"unknown algorithm", replace_line(signature, 1, std::string(99, 'A') + "="), "minisign: unsupported signature algorithm"},
    };
    for (const Case& c : signatures) {
        EXPECT_EQ(parse_minisign_signature(c.text).error().text, c.error) << c.name;
    }
    // Likewise 56 letters decode to 42 bytes, the full 2 + 8 + 32 of a key, so the algorithm is
    // what fails; "RWQAAAAA" gives just 6.
    const Case keys[] = {
        {"key short", replace_line(key_file, 1, "RWQAAAAA"), "minisign: public key has the wrong length"},
        {"key comment", replace_line(key_file, 0, "x"), "minisign: missing \"untrusted comment\" line"},
        {"key algorithm", replace_line(key_file, 1, std::string(56, 'A')), "minisign: unsupported key algorithm"},
    };
    for (const Case& c : keys) {
        EXPECT_EQ(parse_minisign_key_file(c.text).error().text, c.error) << c.name;
    }
    EXPECT_EQ(parse_minisign_key("not base64!").error().text, "minisign: public key is not base64");
    // 148 is a multiple of four, so a cut in unbroken base64 falls between groups and the rest
    // still decodes; the key inside has to be found incomplete.
    EXPECT_FALSE(parse_minisign_key(vector_text("key.pub.b64").substr(0, 148)));
}

}  // namespace
}  // namespace pw
