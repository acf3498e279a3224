/*
 * Runs both functions over tables of names and expected answers, with the failing input printed
 * beside each mismatch. The cases concentrate on the edges: letter case, dots, path separators,
 * lengths and bytes outside ASCII.
 */
#include "storage/media_table.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// Some refusals take different paths. "x.png/" has an empty final component, "x." an empty
// extension. "x.p\xC3\xA9" is three bytes long, passes the length bound and then matches no row,
// while "x.PNG\xC4\xB1" has five bytes and stops at the bound.
TEST(MediaTable, ExtensionsAreStoredAndTypedByTheTable) {
    struct Case {
        const char* name;
        std::optional<MediaType> type;
    };
    const Case cases[] = {
        {"photo.JPEG", MediaType{"jpg", "image/jpeg"}},
        {"a.jpg", MediaType{"jpg", "image/jpeg"}},
        {"clip.M4V", MediaType{"m4v", "video/mp4"}},
        {"song.oga", MediaType{"ogg", "audio/ogg"}},
        {"voice.opus", MediaType{"opus", "audio/ogg"}},
        {"x.png", MediaType{"png", "image/png"}},
        {"x.gif", MediaType{"gif", "image/gif"}},
        {"x.bmp", MediaType{"bmp", "image/bmp"}},
        {"x.webp", MediaType{"webp", "image/webp"}},
        {"x.avif", MediaType{"avif", "image/avif"}},
        {"x.mp4", MediaType{"mp4", "video/mp4"}},
        {"x.mov", MediaType{"mov", "video/quicktime"}},
        {"x.webm", MediaType{"webm", "video/webm"}},
        {"x.ogv", MediaType{"ogv", "video/ogg"}},
        {"x.mp3", MediaType{"mp3", "audio/mpeg"}},
        {"x.wav", MediaType{"wav", "audio/wav"}},
        {"x.m4a", MediaType{"m4a", "audio/mp4"}},
        {"x.aac", MediaType{"aac", "audio/aac"}},
        {"x.ogg", MediaType{"ogg", "audio/ogg"}},
        {"x.flac", MediaType{"flac", "audio/flac"}},
        {"archive.tar.png", MediaType{"png", "image/png"}},
        {"..png", MediaType{"png", "image/png"}},
        {"dir.d/x.Png", MediaType{"png", "image/png"}},
        {"archive.tar", std::nullopt},
        {"notes.txt", std::nullopt},
        {"README", std::nullopt},
        {".png", std::nullopt},
        {"dir/.png", std::nullopt},
        {"x.png/", std::nullopt},
        {"x.", std::nullopt},
        {"x.pngx", std::nullopt},
        {"x.p\xC3\xA9", std::nullopt},
        {"x.\xFF", std::nullopt},
        {"x.PNG\xC4\xB1", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_type_for_extension(c.name), c.type) << c.name;
    }
}

TEST(MediaTable, AssetIds) {
    struct Case {
        // A std::string and not a C string, so that the last case keeps its zero byte: built with
        // length 3, it reaches the check whole, where a C string would end after "a" and be valid.
        std::string id;
        bool valid;
    };
    const Case cases[] = {
        {"0f8fad5b-d9cb-469f-a165-70867728950e.png", true},
        {"PHOTO.PNG", true},
        {"no_extension-at_all", true},
        {"a", true},
        {std::string(180, 'a'), true},
        {std::string(181, 'a'), false},
        {"", false},
        {".hidden.png", false},
        {"a b.png", false},
        {"a+b.png", false},
        {"../x.png", false},
        {"a/b.png", false},
        {"a\\b.png", false},
        {"\xC3\xA9.png", false},
        {std::string("a\0b", 3), false},
    };
    // The lengths 180 and 181 sit on either side of the limit.
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_asset_id(c.id), c.valid) << c.id;
    }
}

}  // namespace
}  // namespace pw
