/*
 * Checks the reading of single file: URIs and of whole drops. The first table fixes which URIs
 * count as local and what path they decode to; the later tests build on it with lists in both
 * formats, where the strict rule of all or nothing applies.
 */
#include "host/file_drop.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

using Paths = std::optional<std::vector<std::string>>;

// The scheme and "localhost" match in any letter case. An escaped slash decodes to a real one, so
// "a%2Fb" names a file in a directory.
TEST(FileDrop, LocalFileUrisBecomePaths) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///home/u/a.png", "/home/u/a.png"},
        {"FILE:///home/u/a.png", "/home/u/a.png"},
        {"file://localhost/home/u/a.png", "/home/u/a.png"},
        {"file://LocalHost/tmp/x", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},  // the short form some file managers write
        {"file:///home/u/%E5%9B%BE%201.png", "/home/u/图 1.png"},
        {"file:///a%2Fb", "/a/b"},
        {"file://otherhost/tmp/x", std::nullopt},  // another machine's file
        {"file://localhost.evil/tmp/x", std::nullopt},
        {"file://", std::nullopt},
        {"file:relative/x", std::nullopt},
        {"file:///a%00b", std::nullopt},  // a NUL would cut the path short
        {"file:///a%ff", std::nullopt},   // not UTF-8: the page could not name it
        {"file:///a%4", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a?b", std::nullopt},
        {"file:///a#b", std::nullopt},
        {"https://example.com/a.png", std::nullopt},
        {"/tmp/x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(local_path_of_file_uri(c.uri), c.path) << c.uri;
}

// Comments and blank lines do not count as entries, so they neither spoil a list nor make one. A
// GNOME list reads the same with "copy", with "cut" or with no action line.
TEST(FileDrop, AListIsTakenOnlyWhenEveryEntryIsALocalFile) {
    struct Case {
        DropFormat format;
        const char* data;
        Paths paths;
    };
    // The expected result of each accepted list, with the space decoded from "%20".
    const std::vector<std::string> two{"/p/a.png", "/p/b c.mp4"};
    const Case cases[] = {
        {DropFormat::UriList, "file:///p/a.png\r\nfile:///p/b%20c.mp4\r\n", two},
        {DropFormat::UriList, "# a comment\nfile:///p/a.png\n\nfile:///p/b%20c.mp4", two},
        {DropFormat::UriList, "file:///p/a.png\r\nhttps://example.com/b.png\r\n", std::nullopt},
        {DropFormat::UriList, "https://example.com/page", std::nullopt},
        {DropFormat::UriList, "", std::nullopt},
        {DropFormat::UriList, "# only a comment\r\n", std::nullopt},
        {DropFormat::GnomeCopiedFiles, "copy\nfile:///p/a.png\nfile:///p/b%20c.mp4", two},
        {DropFormat::GnomeCopiedFiles, "cut\nfile:///p/a.png\nfile:///p/b%20c.mp4\n", two},
        {DropFormat::GnomeCopiedFiles, "file:///p/a.png\nfile:///p/b%20c.mp4", two},
        {DropFormat::GnomeCopiedFiles, "copy\n", std::nullopt},
        {DropFormat::GnomeCopiedFiles, "copy\nsftp://host/p/a.png", std::nullopt},
    };
    // The data itself labels a failing case.
    for (const Case& c : cases) EXPECT_EQ(local_paths_of_drop(c.format, c.data), c.paths) << c.data;
}

TEST(FileDrop, TrailingNulOfTheSelectionIsNoPartOfThePath) {
    // The length 16 takes in the NUL after the 15 characters of the URI; without it the string
    // would end before the NUL and the test would check nothing.
    const std::string data("file:///p/a.png\0", 16);
    EXPECT_EQ(local_paths_of_drop(DropFormat::UriList, data), (Paths{{"/p/a.png"}}));
}

}  // namespace
}  // namespace pw
