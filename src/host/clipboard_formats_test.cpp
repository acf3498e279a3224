/*
 * Checks the clipboard readers and writers against literal bytes and against each other. HTML
 * cases go through one reader whatever their encoding; file lists are written, compared byte for
 * byte and read back. Tables carry a name for each case, which is printed on failure. Expected
 * values of none stand for input the readers must refuse as a whole or find no local file in.
 */
#include "host/clipboard_formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pw {
namespace {

using Paths = std::optional<std::vector<std::string>>;

// Builds UTF-16 test data with its byte-order mark. The input is already in UTF-16 units, so a
// character outside the basic plane arrives as two surrogates and is written as two units.
std::string utf16(std::u16string_view text, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
        // Little endian puts the low byte first: U+6587 is written as 87 65, and as 65 87 in big
        // endian.
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}

// Covers the prefix, the markers alone and in the wrong order, and malformed text. The lone
// surrogate case ends in the unit D800 with nothing after it; its bytes need an explicit length
// because the first of them is NUL.
TEST(ClipboardHtml, FragmentReadBackFromEveryEncodingAndLayout) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::string> fragment;
    } cases[] = {
        {"own form", clipboard_html_of_fragment("<b>粗</b><ul><li>a</li></ul>"), "<b>粗</b><ul><li>a</li></ul>"},
        {"own form, empty fragment", clipboard_html_of_fragment(""), ""},
        {"markers", "<html><body><!--StartFragment--><i>x</i><!--EndFragment--></body></html>", "<i>x</i>"},
        {"prefix and markers", std::string(kClipboardHtmlPrefix) + "a<!--StartFragment-->b<!--EndFragment-->c", "b"},
        {"only a start marker", "<!--StartFragment-->b", "<!--StartFragment-->b"},
        {"markers reversed", "<!--EndFragment-->b<!--StartFragment-->", "<!--EndFragment-->b<!--StartFragment-->"},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF<p>é</p>", "<p>é</p>"},
        {"UTF-16 little endian", utf16(u"<meta charset=\"utf-8\"><p>文字😀</p>", true), "<p>文字😀</p>"},
        {"UTF-16 big endian", utf16(u"<p>文</p>", false), "<p>文</p>"},
        {"UTF-16 odd length", utf16(u"<p>", true) + "x", std::nullopt},
        {"UTF-16 lone surrogate", utf16(u"a", true) + std::string("\x00\xD8", 2), std::nullopt},
        {"not UTF-8", "<p>\xC3(</p>", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(fragment_of_clipboard_html(c.data), c.fragment) << c.name;
}

// The second path holds "#", "%" and "?", which would change the meaning of a URI if left
// unescaped, and non-ASCII letters, which become three escaped bytes each.
TEST(ClipboardFileList, WrittenFormsNameEveryPathAndReadBack) {
    const std::vector<std::string> paths = {"/media/a b.png", "/媒体/#%?.mp4"};
    EXPECT_EQ(gnome_copied_files_of_paths(paths),
              "copy\nfile:///media/a%20b.png\nfile:///%E5%AA%92%E4%BD%93/%23%25%3F.mp4");
    EXPECT_EQ(uri_list_of_paths(paths), "file:///media/a%20b.png\r\nfile:///%E5%AA%92%E4%BD%93/%23%25%3F.mp4\r\n");
    EXPECT_EQ(text_of_paths(paths), "/media/a b.png\n/媒体/#%?.mp4");
    // Both list forms must give back the same paths in the same order.
    EXPECT_EQ(gnome_copied_files_paths(gnome_copied_files_of_paths(paths)), Paths(paths));
    EXPECT_EQ(uri_list_paths(uri_list_of_paths(paths)), Paths(paths));
}

// One foreign entry beside a local file is left out without spoiling the list, but a list with
// nothing local gives none. The trailing NUL case passes a length of 15, five bytes for the action
// line, nine for the URI and one for the NUL, since a plain literal would stop before it.
TEST(ClipboardFileList, ReadingKeepsOnlyLocalFiles) {
    struct Case {
        const char* name;
        bool gnome;
        std::string data;
        Paths paths;
    } cases[] = {
        {"gnome copy", true, "copy\nfile:///a\nfile:///b", Paths({"/a", "/b"})},
        {"gnome cut", true, "cut\nfile:///a\n", Paths({"/a"})},
        {"gnome without action", true, "file:///a", std::nullopt},
        {"gnome with a trailing NUL", true, std::string("copy\nfile:///a\0", 15), Paths({"/a"})},
        {"uri list with comment and web address", false, "# c\r\nhttps://x/y\r\nfile:///a\r\n", Paths({"/a"})},
        {"localhost", false, "file://localhost/a\r\n", Paths({"/a"})},
        {"another host", false, "file://otherhost/a\r\n", std::nullopt},
        {"another host beside a local file", false, "file://otherhost/a\r\nfile:///b\r\n", Paths({"/b"})},
        {"escape of a non-UTF-8 byte", false, "file:///%FF.png\r\n", std::nullopt},
        {"broken escape", false, "file:///a%2\r\n", std::nullopt},
        {"escaped NUL", false, "file:///a%00b\r\n", std::nullopt},
        {"no file at all", false, "https://x/\r\n", std::nullopt},
        {"empty", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.gnome ? gnome_copied_files_paths(c.data) : uri_list_paths(c.data), c.paths) << c.name;
    }
}

// A long list must come through complete, with no cap on the entries; the last index is 99999 as
// counting starts at 0.
TEST(ClipboardFileList, AHundredThousandEntriesAreRead) {
    std::string data;
    for (int i = 0; i < 100'000; ++i) data += "file:///m/" + std::to_string(i) + "\r\n";
    auto paths = uri_list_paths(data);
    // Stops the test here on none, as the lines below dereference the result.
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->size(), 100'000u);
    EXPECT_EQ(paths->back(), "/m/99999");
}

}  // namespace
}  // namespace pw
