// The stored text that reading a workspace text gives, byte for byte, for
// the forms of numbers and strings a text can hold: what JSON.stringify and
// hand-edited or damaged files put there. Any change of the reader or the
// writer must keep every row.
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "storage/canonical_json.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

// A one-canvas document with a hole for the value under test: the root's
// own key "extra" (no rule reads it) or the viewport's x (a number the rules
// read).
constexpr std::string_view kExtraHead = R"({"activeProjectId":"p","extra":)";
// Both templates are already in stored form, compact and with keys in sorted order
// ("activeProjectId", "extra", "projects", "schemaVersion"). That is why the expected text can be
// built by putting the expected value into the same template; a reordered key or a space added
// here would fail every accepted row. kExtraHead is 31 bytes long, so the value starts at column
// 32, which the columns in the error rows count on.
constexpr std::string_view kExtraTail =
    R"(,"projects":[{"createdAt":"","id":"p","items":[],"name":"P","updatedAt":"","viewport":{"x":0,"y":0,"zoom":1}}],"schemaVersion":2})";
// There is no "extra" key here, and the value lands in the viewport of the only canvas, where a
// number that parses can still be refused by the range rule.
constexpr std::string_view kViewportHead =
    R"({"activeProjectId":"p","projects":[{"createdAt":"","id":"p","items":[],"name":"P","updatedAt":"","viewport":{"x":)";
// Closes the viewport, the canvas, the array and the root in turn, so a value that is complete
// JSON always leaves the whole text well formed.
constexpr std::string_view kViewportTail = R"(,"y":0,"zoom":1}}],"schemaVersion":2})";

// Chooses which head and tail placed() puts round the value; both must come from the same pair.
enum Place { Extra, ViewportX };

// Joins the pieces without escaping or checking the value, so broken JSON goes in as it is and may
// swallow part of the tail. The value keeps its own length, which lets a raw NUL through.
// placed(Extra, "0") gives the 161-byte text that the whole-text cases start from.
std::string placed(Place place, std::string_view value) {
    std::string text(place == Extra ? kExtraHead : kViewportHead);
    text += value;
    text += place == Extra ? kExtraTail : kViewportTail;
    return text;
}

// "=" and the stored text when the text is accepted, "!" and the reader's
// description when it is not JSON, else the rule's message.
std::string outcome_of(std::string_view text) {
    // The text goes through reading, version raising and the workspace rules before it is written
    // back, so one string shows which stage stopped it.
    auto parsed = parse_workspace_text(text);
    if (parsed) return "=" + write_canonical_json(*parsed);
    // The reference points into `parsed`, which lives until the function returns.
    const std::string& message = parsed.error().text;
    if (message.starts_with(workspace_message::kUnreadablePrefix)) {
        // Dropping the prefix leaves the parser's own words, so the rows don't repeat it; the "!"
        // keeps a reading failure apart from a rule's message, which comes back unmarked.
        return "!" + message.substr(workspace_message::kUnreadablePrefix.size());
    }
    return message;
}

// For accepted rows the expectation is the value's stored form in its place.
std::string expected_outcome(Place place, std::string_view expected) {
    // Only an accepted value is wrapped in its template. For {Extra, "1.0", "=1"} this gives "="
    // followed by the whole document with "extra":1, so the row also proves that the text around
    // the value came through unchanged.
    if (expected.starts_with("=")) return "=" + placed(place, expected.substr(1));
    // Error rows already hold the complete outcome, since a failure yields a message and no
    // document.
    return std::string(expected);
}

// Rows of three kinds meet here: values whose stored text may differ from the input, values the
// parser refuses, and viewport numbers that parse but break a rule. Error texts are compared
// whole, with line, column and the last token read, so a reader that only agrees on failing does
// not pass.
TEST(StoredForms, ValuesKeepTheirStoredTextByteForByte) {
    // The views point at string literals, which outlive the table. A view made from a plain
    // literal ends at its first NUL, so a raw NUL can't be tested here; that case sits in the
    // other test, with an explicit length.
    struct Case {
        Place place;
        std::string_view value;
        // The marker is a separate literal that the compiler joins to the next, so "=" "0" is
        // "=0". Keeping it apart also stops it from blurring into a value.
        std::string_view expected;
    };
    const Case cases[] = {
        {Extra, "0", "=" "0"},
        {Extra, "-0", "=" "0"},
        {Extra, "-0.0", "=" "0"},
        {Extra, "0.0", "=" "0"},
        {Extra, "1.0", "=" "1"},
        {Extra, "1.5", "=" "1.5"},
        {Extra, "1e2", "=" "100"},
        {Extra, "1E+2", "=" "100"},
        {Extra, "1e-2", "=" "0.01"},
        {Extra, "123.456e-2", "=" "1.23456"},
        {Extra, "-1.5E3", "=" "-1500"},
        {Extra, "0.1", "=" "0.1"},
        {Extra, "0.30000000000000004", "=" "0.30000000000000004"},
        {Extra, "0.000001", "=" "0.000001"},
        {Extra, "1e-7", "=" "1e-7"},
        {Extra, "1.2e-7", "=" "1.2e-7"},
        {Extra, "1e20", "=" "100000000000000000000"},
        {Extra, "1e21", "=" "1e+21"},
        {Extra, "123456789012345678901", "=" "123456789012345680000"},
        {Extra, "9007199254740992", "=" "9007199254740992"},
        {Extra, "9007199254740993", "=" "9007199254740993"},
        {Extra, "-9007199254740993", "=" "-9007199254740993"},
        {Extra, "9007199254740993.0", "=" "9007199254740992"},
        {Extra, "9007199254740993e0", "=" "9007199254740992"},
        {Extra, "9223372036854775807", "=" "9223372036854775807"},
        {Extra, "9223372036854775808", "=" "9223372036854775808"},
        {Extra, "-9223372036854775808", "=" "-9223372036854775808"},
        {Extra, "-9223372036854775809", "=" "-9223372036854776000"},
        {Extra, "18446744073709551615", "=" "18446744073709551615"},
        {Extra, "18446744073709551616", "=" "18446744073709552000"},
        {Extra, "100000000000000000000000", "=" "1e+23"},
        {Extra, "-100000000000000000000000", "=" "-1e+23"},
        {Extra, "1.7976931348623157e308", "=" "1.7976931348623157e+308"},
        {Extra, "1.7976931348623159e308", "!" "[json.exception.out_of_range.406] number overflow parsing '1.7976931348623159e308'"},
        {Extra, "1e400", "!" "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {Extra, "-1e400", "!" "[json.exception.out_of_range.406] number overflow parsing '-1e400'"},
        {Extra, "1e-400", "=" "0"},
        {Extra, "-1e-400", "=" "0"},
        {Extra, "4.9e-324", "=" "5e-324"},
        {Extra, "2.4e-324", "=" "0"},
        {Extra, "2.2250738585072014e-308", "=" "2.2250738585072014e-308"},
        {Extra, "1e0000000000000000001", "=" "10"},
        {Extra, "0e5", "=" "0"},
        {Extra, "-0e-5", "=" "0"},
        {Extra, "01", "!" "[json.exception.parse_error.101] parse error at line 1, column 33: syntax error while parsing object - unexpected number literal; expected '}'"},
        {Extra, "1.", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid number; expected digit after '.'; last read: '1.,'"},
        {Extra, ".5", "!" "[json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - invalid literal; last read: '\"extra\":.'"},
        {Extra, "+1", "!" "[json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - invalid literal; last read: '\"extra\":+'"},
        {Extra, "-", "!" "[json.exception.parse_error.101] parse error at line 1, column 33: syntax error while parsing value - invalid number; expected digit after '-'; last read: '-,'"},
        {Extra, "1e", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid number; expected '+', '-', or digit after exponent; last read: '1e,'"},
        {Extra, "1e+", "!" "[json.exception.parse_error.101] parse error at line 1, column 35: syntax error while parsing value - invalid number; expected digit after exponent sign; last read: '1e+,'"},
        {Extra, "NaN", "!" "[json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - invalid literal; last read: '\"extra\":N'"},
        {Extra, "Infinity", "!" "[json.exception.parse_error.101] parse error at line 1, column 32: syntax error while parsing value - invalid literal; last read: '\"extra\":I'"},
        {Extra, "0x10", "!" "[json.exception.parse_error.101] parse error at line 1, column 33: syntax error while parsing object - invalid literal; last read: '0x'; expected '}'"},
        {ViewportX, "1e400", "!" "[json.exception.out_of_range.406] number overflow parsing '1e400'"},
        {ViewportX, "1e-400", "=" "0"},
        {ViewportX, "-0", "=" "0"},
        {ViewportX, "1e9", "=" "1000000000"},
        {ViewportX, "1000000000.0000001", "字段 x 超出范围"},
        {ViewportX, "1e10", "字段 x 超出范围"},
        {ViewportX, "9007199254740993", "字段 x 超出范围"},
        {Extra, "\"\\ud800\"", "=" "\"�\""},
        {Extra, "\"\\udc00\"", "=" "\"�\""},
        {Extra, "\"a\\ud800b\"", "=" "\"a�b\""},
        {Extra, "\"\\ud800\\u0041\"", "=" "\"�A\""},
        {Extra, "\"\\ud83d\\ude00\"", "=" "\"😀\""},
        {Extra, "\"\\ude00\\ud83d\"", "=" "\"��\""},
        {Extra, "\"\\ud800\\ud800\"", "=" "\"��\""},
        {Extra, "\"\\uD83D\\uDE00\"", "=" "\"😀\""},
        {Extra, "\"\\\\ud800\"", "=" "\"\\\\ud800\""},
        {Extra, "\"\\u0000\"", "=" "\"\\u0000\""},
        {Extra, "\"\\u001f\\u007f\\u0080\"", "=" "\"\\u001f\177\302\200\""},
        {Extra, "\"\\/\\b\\f\\n\\r\\t\\\"\\\\\"", "=" "\"/\\b\\f\\n\\r\\t\\\"\\\\\""},
        {Extra, "\"\\u00e9\\u2028\\u2029\"", "=" "\"é\342\200\250\342\200\251\""},
        {Extra, "\"\\ud800", "!" "[json.exception.parse_error.101] parse error at line 1, column 41: syntax error while parsing object - invalid literal; last read: '\"\\ufffd,\"p'; expected '}'"},
        {Extra, "\"\\uZZZZ\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 35: syntax error while parsing value - invalid string: '\\u' must be followed by 4 hex digits; last read: '\"\\uZ'"},
        {Extra, "\"\\x\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid string: forbidden character after backslash; last read: '\"\\x'"},
        {Extra, "\"a\011b\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to \\u0009 or \\t; last read: '\"a<U+0009>'"},
        {Extra, "\"a\001b\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid string: control character U+0001 (SOH) must be escaped to \\u0001; last read: '\"a<U+0001>'"},
        {Extra, "\"\177\"", "=" "\"\177\""},
        {Extra, "\"\377\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 33: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\377'"},
        {Extra, "\"\300\200\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 33: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\300'"},
        {Extra, "\"\355\240\200\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\355\240'"},
        {Extra, "\"\364\220\200\200\"", "!" "[json.exception.parse_error.101] parse error at line 1, column 34: syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: '\"\364\220'"},
        {Extra, "\"\342\200\250\"", "=" "\"\342\200\250\""},
        {Extra, "\"😀é中\"", "=" "\"😀é中\""},
        {Extra, "{\"b\":1,\"a\":2,\"b\":3}", "=" "{\"a\":2,\"b\":3}"},
        {Extra, "{\"a\":{\"x\":1},\"a\":[2]}", "=" "{\"a\":[2]}"},
        {Extra, "{\"\":0,\"é\":1,\"z\":2,\"Z\":3,\"a\\u0000\":4}", "=" "{\"\":0,\"Z\":3,\"a\\u0000\":4,\"z\":2,\"é\":1}"},
        {Extra, "[1,[2,[3,{}]],[]]", "=" "[1,[2,[3,{}]],[]]"},
        {Extra, "true", "=" "true"},
        {Extra, "null", "=" "null"},
        {Extra, "[1,]", "!" "[json.exception.parse_error.101] parse error at line 1, column 35: syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal"},
        {Extra, "{\"a\":1,}", "!" "[json.exception.parse_error.101] parse error at line 1, column 39: syntax error while parsing object key - unexpected '}'; expected string literal"},
    };
    // Rows share no state, so they can be added or reordered freely.
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the printed
        // value tells which row it was.
        EXPECT_EQ(outcome_of(placed(c.place, c.value)), expected_outcome(c.place, c.expected)) << c.value;
    }
}

// Covers what a single value in a template can't show: bytes before and after the document, empty
// input, the schema version and the nesting limit.
TEST(StoredForms, WholeTextsKeepTheirOutcome) {
    const std::string plain = placed(Extra, "0");
    // Works on a fresh copy of `plain` for each call, so the cases don't affect each other.
    const auto with_version = [&](std::string_view version) {
        std::string text = plain;
        // 17 is the length of "schemaVersion":2 with its quotes, colon and digit, so the old
        // number goes and the given text takes its place. That text may hold more than a number:
        // 4,"schemaVersion":1 produces the key twice. If the template's version changed, find
        // would return npos and replace would throw.
        text.replace(text.find(R"("schemaVersion":2)"), 17, "\"schemaVersion\":" + std::string(version));
        return text;
    };
    // `plain` is its own stored form, so each variant that differs only in a byte order mark,
    // outer white space or version 1 must come back as exactly this text.
    const std::string accepted = "=" + plain;
    // The members own their strings because many are built by concatenation; views would dangle
    // once those temporaries are gone.
    struct Case {
        std::string name;
        std::string text;
        // The full outcome, compared directly and not passed through expected_outcome, so accepted
        // cases spell out the entire document.
        std::string expected;
    };
    // Errors right after the document are at column 162, as `plain` has 161 bytes, while NUL
    // offsets count from zero, hence 161 for the same spot. Versions written as 1.0, 2.0 or 2e0
    // are refused though their value looks right, because only an integer counts. With a repeated
    // version the last one is settled first and then raised, so 4 followed by 1 is accepted. The
    // root object is itself a level: 511 brackets reach 512 and pass, and one more makes 513 and
    // fails.
    const Case cases[] = {
        {"byte order mark", "\xEF\xBB\xBF" + plain, accepted},
        {"white space around", " \t" + plain + " \t\r ", accepted},
        {"trailing letter", plain + "x",
         "![json.exception.parse_error.101] parse error at line 1, column 162: syntax error while parsing value - "
         "invalid literal; last read: '2}x'; expected end of input"},
        {"second document", plain + "{}",
         "![json.exception.parse_error.101] parse error at line 1, column 162: syntax error while parsing value - "
         "unexpected '{'; expected end of input"},
        {"raw NUL in a string", placed(Extra, std::string("\"a\0b\"", 5)), "!raw NUL byte at offset 33"},
        {"raw NUL at the end", plain + std::string(1, '\0'), "!raw NUL byte at offset 161"},
        {"empty", "",
         "![json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"blank", "   ",
         "![json.exception.parse_error.101] parse error at line 1, column 4: syntax error while parsing value - "
         "unexpected end of input; expected '[', '{', or a literal"},
        {"version 1 is raised", with_version("1"), accepted},
        {"version 1.0", with_version("1.0"), std::string(workspace_message::kUnsupportedVersion)},
        {"version 2.0", with_version("2.0"), std::string(workspace_message::kUnsupportedVersion)},
        {"version 2e0", with_version("2e0"), std::string(workspace_message::kUnsupportedVersion)},
        {"repeated version, last wins", with_version("4,\"schemaVersion\":1"), accepted},
        {"version -0", with_version("-0"), std::string(workspace_message::kUnsupportedVersion)},
        {"version lone surrogate", with_version("\"\\ud800\""), std::string(workspace_message::kUnsupportedVersion)},
        {"512 levels", placed(Extra, std::string(511, '[') + std::string(511, ']')),
         "=" + placed(Extra, std::string(511, '[') + std::string(511, ']'))},
        {"513 levels", placed(Extra, std::string(512, '[') + std::string(512, ']')),
         "!nested deeper than 512 levels"},
    };
    for (const Case& c : cases) {
        // The case name is printed in place of the text, which runs to more than a thousand bytes
        // for the nesting cases.
        EXPECT_EQ(outcome_of(c.text), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pw
