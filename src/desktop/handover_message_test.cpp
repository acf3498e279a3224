/*
 * Tests the handover format in both directions: messages from the encoder must read back unchanged
 * however they are cut, and hand-built bytes must end in the expected state. The helpers build
 * headers and frames without the encoder, so a test can announce lengths or send payloads it would
 * not produce.
 */
#include "desktop/handover_message.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

using State = HandoverReader::State;

// The size is free to differ from what follows, which lets a test announce a length without
// sending a payload.
std::string header(std::uint32_t size, std::string_view magic = kHandoverMagic) {
    std::string bytes(magic);
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((size >> shift) & 0xff));
    return bytes;
}

// The length is correct here, so a refusal can only come from the payload's content.
std::string framed(std::string_view payload) { return header(static_cast<std::uint32_t>(payload.size())) + std::string(payload); }

using namespace std::string_literals;

TEST(HandoverMessage, ReadsBackWhatWasWrittenInAnyChunking) {
    const SecondLaunch launch{{"/opt/plumweft/plumweft", "plumweft://open?canvas=abc", "", "画布 a b"}, "/home/u/图片"};
    const std::string message = *encode_handover(launch);
    // The sizes cut the 8-byte header in different places: with 3, the third chunk holds the last
    // two header bytes and the first payload byte. Single bytes also split the multi-byte
    // characters.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, message.size()}) {
        HandoverReader reader;
        State state = State::NeedMore;
        for (std::size_t at = 0; at < message.size(); at += chunk) state = reader.feed(message.substr(at, chunk));
        ASSERT_EQ(state, State::Complete) << "chunks of " << chunk;
        EXPECT_EQ(reader.launch().args, launch.args);
        EXPECT_EQ(reader.launch().cwd, launch.cwd);
    }
}

TEST(HandoverMessage, RefusesWhatItCannotCarry) {
    EXPECT_FALSE(encode_handover({{"/p", "a\0b"s}, "/"}));
    // The limit covers the whole payload: the working directory, the program path and the NULs
    // bring this one to six bytes over.
    EXPECT_FALSE(encode_handover({{"/p", std::string(kMaxHandoverPayload, 'x')}, "/"}));
}

TEST(HandoverMessage, TruncatedOversizedAndGarbageInputIsNeverComplete) {
    const std::string good = *encode_handover({{"/p", "--background"}, "/tmp"});
    struct Case {
        const char* what;
        std::string bytes;
        State expected;
    };
    // The s suffix on the payloads keeps their embedded NULs; a plain literal would end at the
    // first one. Half a header here is the magic and one length byte.
    const Case cases[] = {
        {"nothing yet", "", State::NeedMore},
        {"half a header", good.substr(0, 5), State::NeedMore},
        {"truncated payload", good.substr(0, good.size() - 1), State::NeedMore},
        {"wrong magic, refused at the first byte", "X", State::Invalid},
        {"another protocol's greeting", "GET / HTTP/1.1\r\n", State::Invalid},
        {"zero length", header(0), State::Invalid},
        {"over the limit, refused from the header alone", header(kMaxHandoverPayload + 1), State::Invalid},
        {"length 2^32-1", header(0xffffffffu), State::Invalid},
        {"bytes after the message", good + "x", State::Invalid},
        {"payload not ending in NUL", framed("/tmp\0/p"s), State::Invalid},
        {"only a working directory", framed("/tmp\0"s), State::Invalid},
        {"relative working directory", framed("tmp\0/p\0"s), State::Invalid},
        {"not UTF-8", framed("/tmp\0/p\0\xff\xfe\0"s), State::Invalid},
        {"overlong UTF-8", framed("/tmp\0/p\0\xc0\xaf\0"s), State::Invalid},
        {"surrogate in UTF-8", framed("/tmp\0/p\0\xed\xa0\x80\0"s), State::Invalid},
        {"the smallest message", framed("/\0p\0"s), State::Complete},
    };
    for (const Case& c : cases) {
        // Each case gets a new reader, since a refused one stays refused.
        HandoverReader reader;
        EXPECT_EQ(reader.feed(c.bytes), c.expected) << c.what;
        if (c.expected == State::Invalid) {
            // Invalid for good: nothing fed later revives it.
            EXPECT_EQ(reader.feed(good), State::Invalid) << c.what;
            EXPECT_TRUE(reader.launch().args.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace pw
