/*
 * Checks the framing functions on literal request bytes. Heads run through scan_head and, when
 * complete, body_framing; refusal_of reduces both to one number, which a table of cases compares.
 * Further tests cover heads that have not ended, the parts of a complete head, connection reuse
 * and chunked bodies, where a table is fed to the decoder both whole and byte by byte. get and
 * post build heads, and their fields argument must bring its own line ends.
 */
#include "service/http_framing.h"

#include <gtest/gtest.h>

namespace pw::service {
namespace {

const std::string kHost = "Host: 127.0.0.1\r\n";

// fields holds whole lines with their CRLF; the last CRLF here is the empty line that ends the
// head. Host is not added, so a case can leave it out or give it twice.
std::string get(const std::string& fields, const std::string& version = "HTTP/1.1") {
    return "GET /api/cloud/v1/me " + version + "\r\n" + fields + "\r\n";
}

std::string post(const std::string& fields) { return "POST /x HTTP/1.1\r\n" + kHost + fields + "\r\n"; }

// The refusal a complete head gets, from its head or from its framing: 0
// for none.
int refusal_of(const std::string& bytes) {
    const HeadScan scan = scan_head(bytes);
    if (scan.state == HeadScan::State::Refused) return scan.refusal;
    // -1 is no status, so a case whose head does not end fails its comparison instead of passing
    // as not refused.
    if (scan.state == HeadScan::State::Partial) return -1;
    return body_framing(scan.head).refusal;
}

TEST(HttpFraming, HeadsAreTakenOrRefusedByTheirFirstFault) {
    struct Case {
        const char* name;
        std::string bytes;
        int refusal;
    };
    // The NUL case gives its length, 13, because a string built from the bare literal would stop
    // at the NUL; the \x01 case splits its literal because the b would be read as a further hex
    // digit. The bare LF case has no CRLFCRLF, so its 400 comes from scan_head's check of
    // unfinished heads.
    const Case cases[] = {
        {"plain GET", get(kHost), 0},
        {"HTTP/1.0 without Host", get("", "HTTP/1.0"), 0},
        {"empty lines before the request line", "\r\n\r\n" + get(kHost), 0},
        {"a value with tabs and bytes past ASCII", get(kHost + "X-Note:\tcaf\xc3\xa9 au lait \r\n"), 0},
        {"a length", post("Content-Length: 12\r\n"), 0},
        {"chunked", post("Transfer-Encoding: Chunked\r\n"), 0},
        {"HTTP/1.1 without Host", get(""), 400},
        {"Host twice", get(kHost + kHost), 400},
        {"a length with a sign", post("Content-Length: +12\r\n"), 400},
        {"a length in hex", post("Content-Length: 0x10\r\n"), 400},
        {"an empty length", post("Content-Length:\r\n"), 400},
        {"a length list", post("Content-Length: 5, 5\r\n"), 400},
        {"two different lengths", post("Content-Length: 5\r\nContent-Length: 6\r\n"), 400},
        {"the same length twice", post("Content-Length: 5\r\nContent-Length: 5\r\n"), 400},
        {"a length beside chunked", post("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"a coding other than chunked", post("Transfer-Encoding: gzip\r\n"), 400},
        {"chunked not last", post("Transfer-Encoding: chunked, gzip\r\n"), 400},
        {"chunked after another coding", post("Transfer-Encoding: gzip, chunked\r\n"), 400},
        {"chunked twice", post("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"), 400},
        {"a coding in HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"a body on GET", get(kHost + "Content-Length: 2\r\n"), 400},
        {"a bare CR in a value", get(kHost + "X-Note: a\rb\r\n"), 400},
        {"a bare LF ending a line", get(kHost + "X-Note: a\n"), 400},
        {"a NUL in a value", get(kHost + std::string("X-Note: a\0b\r\n", 13)), 400},
        {"another control byte in a value", get(kHost + "X-Note: a\x01" "b\r\n"), 400},
        {"a folded value", get(kHost + "X-Note: a\r\n b\r\n"), 400},
        {"a space before the colon", get(kHost + "X-Note : a\r\n"), 400},
        {"a name that is not a token", get(kHost + "X(Note): a\r\n"), 400},
        {"a line without a colon", get(kHost + "X-Note\r\n"), 400},
        {"a method that is not a token", "G(T / HTTP/1.1\r\n" + kHost + "\r\n", 400},
        {"no target", "GET  HTTP/1.1\r\n" + kHost + "\r\n", 400},
        {"a space inside the target", "GET /a b HTTP/1.1\r\n" + kHost + "\r\n", 400},
        {"no version", "GET /\r\n" + kHost + "\r\n", 400},
        {"a version in lower case", get(kHost, "http/1.1"), 400},
        {"a version of two digits", get(kHost, "HTTP/1.10"), 400},
        {"HTTP/2.0", get(kHost, "HTTP/2.0"), 505},
        {"HTTP/0.9", get(kHost, "HTTP/0.9"), 505},
        {"a request line over 8 KiB", "GET /" + std::string(kRequestLineLimit, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n",
         414},
        {"a head over 32 KiB", get(kHost + "X-Fill: " + std::string(kHeadLimit, 'a') + "\r\n"), 431},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.bytes), c.refusal) << c.name;
}

TEST(HttpFraming, OverlongHeadsAreRefusedBeforeTheyEnd) {
    // 5 + 8192 = 8197 bytes without a CRLF are past the 8193 that may still become a valid line.
    EXPECT_EQ(scan_head("GET /" + std::string(kRequestLineLimit, 'a')).refusal, 414);
    EXPECT_EQ(scan_head("GET /" + std::string(100, 'a')).state, HeadScan::State::Partial);
    // The request line has ended, so the head limit applies and the answer is 431, not 414.
    EXPECT_EQ(scan_head("GET / HTTP/1.1\r\n" + kHost + "X-Fill: " + std::string(kHeadLimit, 'a')).refusal, 431);
}

TEST(HttpFraming, ACompleteHeadGivesItsPartsAndWhatItTook) {
    const std::string head = "\r\nPOST /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nX-Note:  two  words \t\r\nContent-Length: 3\r\n\r\n";
    const HeadScan scan = scan_head(head + "abc");
    ASSERT_EQ(scan.state, HeadScan::State::Complete);
    // The leading empty line is counted, the three body bytes are not.
    EXPECT_EQ(scan.consumed, head.size());
    EXPECT_EQ(scan.head.method, "POST");
    EXPECT_EQ(scan.head.target, "/a%20b?x=1");
    EXPECT_EQ(scan.head.version, "HTTP/1.1");
    const HeaderList expected = {{"Host", "h"}, {"X-Note", "two  words"}, {"Content-Length", "3"}};
    EXPECT_EQ(scan.head.headers, expected);
    const BodyFraming framing = body_framing(scan.head);
    EXPECT_EQ(framing.kind, BodyFraming::Kind::Length);
    EXPECT_EQ(framing.length, 3u);
    // Without its last LF the head ends in CRLF CR, which may still become an end, so it is
    // neither complete nor refused.
    EXPECT_EQ(scan_head(head.substr(0, head.size() - 1)).state, HeadScan::State::Partial);
}

TEST(HttpFraming, ConnectionsStayOpenByVersionAndConnectionHeader) {
    // The scan's state is not checked here: an unfinished head has an empty version and would read
    // as not alive, so the bytes must be a whole head.
    const auto alive = [](const std::string& bytes) { return keeps_alive(scan_head(bytes).head); };
    EXPECT_TRUE(alive(get(kHost)));
    EXPECT_FALSE(alive(get(kHost + "Connection: keep-alive, Close\r\n")));
    EXPECT_FALSE(alive(get("", "HTTP/1.0")));
    EXPECT_TRUE(alive(get("Connection: Keep-Alive\r\n", "HTTP/1.0")));
}

struct ChunkCase {
    const char* name;
    std::string bytes;
    bool refused;
    // Ignored for a refused case, since the decoder may have put out data before the fault.
    std::string body;  // when taken
};

TEST(HttpFraming, ChunkedBodiesAreDecodedOrRefused) {
    // "data shorter than its size" takes "ab" and the CR as its three bytes, so the LF stands
    // where a CR must be. The size past 64 bits is refused at its sixteenth digit, before any
    // chunk data.
    const ChunkCase cases[] = {
        {"two chunks", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", false, "abcde"},
        {"hex sizes in either case", "a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n", false,
         "01234567890123456789"},
        {"an extension", "3;name=value\r\nabc\r\n0\r\n\r\n", false, "abc"},
        {"trailers", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n", false, "abc"},
        {"no size", "\r\nabc\r\n0\r\n\r\n", true, ""},
        {"a size that is not hex", "g\r\nabc\r\n0\r\n\r\n", true, ""},
        {"a size with a sign", "+3\r\nabc\r\n0\r\n\r\n", true, ""},
        {"a size past 64 bits", "10000000000000000\r\n", true, ""},
        {"data longer than its size", "3\r\nabcd\r\n0\r\n\r\n", true, ""},
        {"data shorter than its size", "3\r\nab\r\n0\r\n\r\n", true, ""},
        {"a bare LF after the size", "3\nabc\r\n0\r\n\r\n", true, ""},
        {"a bare CR in an extension", "3;a\rb\r\nabc\r\n0\r\n\r\n", true, ""},
        {"a NUL in a trailer", std::string("3\r\nabc\r\n0\r\nX: \0\r\n\r\n", 20), true, ""},
        {"a folded trailer", "3\r\nabc\r\n0\r\nX: a\r\n b\r\n\r\n", true, ""},
    };
    for (const auto& c : cases) {
        // Whole, and a byte at a time: where the reads split the body makes
        // no difference.
        for (const bool bytewise : {false, true}) {
            ChunkedDecoder decoder;
            std::string body;
            std::size_t taken = 0;
            if (bytewise) {
                for (std::size_t i = 0; i < c.bytes.size() && !decoder.done() && !decoder.refused(); ++i) {
                    taken += decoder.feed(std::string_view(c.bytes).substr(i, 1), body);
                }
            } else {
                taken = decoder.feed(c.bytes, body);
            }
            EXPECT_EQ(decoder.refused(), c.refused) << c.name;
            if (!c.refused) {
                EXPECT_TRUE(decoder.done()) << c.name;
                EXPECT_EQ(body, c.body) << c.name;
                // A taken body uses up the final empty line too, so no byte of it is left over for
                // a next request.
                EXPECT_EQ(taken, c.bytes.size()) << c.name;
            }
        }
    }
}

TEST(HttpFraming, ADecoderTakesNothingPastTheBodysEnd) {
    ChunkedDecoder decoder;
    std::string body;
    const std::string chunked = "1\r\na\r\n0\r\n\r\n";
    // The body takes 3 + 3 + 3 + 2 = 11 bytes; the request line after it is not touched and stays
    // with the caller.
    EXPECT_EQ(decoder.feed(chunked + "GET / HTTP/1.1\r\n", body), chunked.size());
    EXPECT_TRUE(decoder.done());
    EXPECT_EQ(body, "a");
}

}  // namespace
}  // namespace pw::service
