/*
 * Checks the one-shot and the streaming hash against published digests and against each other. The
 * fixed digests anchor sha256, sha256_hex and to_hex; the streaming tests then take sha256 as
 * their reference, so they prove little if the known answers fail.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Sha256, KnownAnswers) {
    struct Case {
        std::string input;
        const char* hex;
    };
    // At 56 bytes the padding no longer fits: message, 0x80 marker and 8-byte length make 65, so a
    // second 64-byte block is needed.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size() << " bytes";
        EXPECT_EQ(to_hex(sha256(c.input)), c.hex);
    }
}

TEST(Sha256, StreamingEqualsOneShotAtEverySplit) {
    // Longer than one 64-byte block, so splits fall on both sides of a block end.
    const std::string text = "The quick brown fox jumps over the lazy dog, then naps beside the river bank.";
    const Sha256Digest whole = sha256(text);
    for (std::size_t first = 0; first <= text.size(); ++first) {
        // The middle piece starts out empty and grows by 7, which also covers updates of no bytes.
        for (std::size_t second = first; second <= text.size(); second += 7) {
            Sha256 hasher;
            hasher.update(std::string_view(text).substr(0, first));
            hasher.update(std::string_view(text).substr(first, second - first));
            hasher.update(std::string_view(text).substr(second));
            EXPECT_EQ(hasher.finish(), whole) << first << "/" << second;
        }
    }
}

TEST(Sha256, StartsOverAfterFinishAndTakesBytesAsSpan) {
    Sha256 hasher;
    hasher.update(std::string_view("ab"));
    const unsigned char c[] = {'c'};
    hasher.update(std::span<const unsigned char>(c));
    EXPECT_EQ(hasher.finish(), sha256("abc"));
    // Nothing was added since the last finish, so state left over from "abc" would show here.
    EXPECT_EQ(hasher.finish(), sha256(""));
    Sha256 moved = std::move(hasher);
    moved.update(std::string_view("abc"));
    EXPECT_EQ(moved.finish(), sha256("abc"));
}

}  // namespace
}  // namespace pw
