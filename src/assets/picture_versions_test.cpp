/*
 * Tests the scaled copies kept beside stored pictures: how they are made, looked up, replaced,
 * removed and served. Each test works in a temp directory of its own, writes sources with put,
 * then checks returned paths, pixel sizes and the number of entries under .versions for that
 * picture. Direct calls come first, then the background queue, and the last test sends whole
 * requests through the asset scheme.
 */
#include "assets/picture_versions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "assets/picture_decode.h"
#include "assets/picture_probe.h"
#include "assets/picture_version_request.h"
#include "assets/testing/picture_fixtures.h"
#include "core/unique_fd.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::halves_jpeg;
using testing::TempDir;
using testing::with_orientation;

// The id is the full file name with its extension; it also names the picture's folder under
// .versions.
constexpr const char* kJpg = "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e6f.jpg";

void put(const fs::path& path, const std::string& bytes) {
    // A new file under the old name, as an import or a download replaces it.
    const fs::path temporary = path.string() + ".new";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the rename exposes the file.
    std::ofstream(temporary, std::ios::binary) << bytes;
    fs::rename(temporary, path);
}

// A missing folder sets ec and counts as 0, so a picture without versions needs no special case.
// Every directory entry counts, a leftover partial file included.
std::size_t version_count(const fs::path& media, std::string_view id) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(media / ".versions" / std::string(id), ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// The format passed to the probe is the extension without its dot, so the path must have one:
// substr(1) throws on an empty string.
PictureSize size_of(const fs::path& path) {
    return probe_picture_file(path.extension().string().substr(1), path).value();
}

// Looks a version up as a caller with an open source would. The picture has to be put in place
// first, since the result of open is passed on unchecked.
Result<VersionFile> version_of(const fs::path& media, std::string_view id, std::uint32_t side) {
    UniqueFd fd(::open((media / std::string(id)).c_str(), O_RDONLY | O_CLOEXEC));
    return picture_version(media, id, fd.get(), side);
}

// The longer edge becomes the side and the other follows the 3:2 ratio, rounded to nearest: 256 *
// 1600 / 2400 = 170.67 gives 171, and 2048 gives 1365.33, so 1365.
TEST(PictureVersions, OneDecodeMakesEverySideSmallerThanThePicture) {
    TempDir media;
    put(media / kJpg, halves_jpeg(2400, 1600));
    ASSERT_TRUE(make_picture_versions(media.path(), kJpg));
    // Counted before any lookup, so the three files come from make_picture_versions and not from
    // version_of.
    EXPECT_EQ(version_count(media.path(), kJpg), 3u);
    const std::pair<std::uint32_t, PictureSize> expected[] = {
        {256, {256, 171}}, {1024, {1024, 683}}, {2048, {2048, 1365}}};
    for (const auto& [side, size] : expected) {
        SCOPED_TRACE(side);
        auto version = version_of(media.path(), kJpg, side);
        ASSERT_TRUE(version) << version.error().text;
        EXPECT_FALSE(version->is_source);
        EXPECT_EQ(version->media_type, "image/jpeg");
        EXPECT_EQ(size_of(version->path), size);
    }
}

// With a longer edge of 1000, only side 256 is smaller than the picture; asking for 1024 returns
// the source's own path instead of an enlarged copy.
TEST(PictureVersions, APictureNoLargerThanTheSideIsItsOwnVersion) {
    TempDir media;
    put(media / kJpg, halves_jpeg(1000, 500));
    ASSERT_TRUE(make_picture_versions(media.path(), kJpg));
    EXPECT_EQ(version_count(media.path(), kJpg), 1u);  // only 256
    auto big = version_of(media.path(), kJpg, 1024);
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->is_source);
    EXPECT_EQ(big->path, media.path() / kJpg);
}

// No make call here: the lookup itself creates the version when none fits the current source.
TEST(PictureVersions, ASourceReplacedUnderTheSameIdGetsNewVersions) {
    TempDir media;
    put(media / kJpg, halves_jpeg(1200, 600));
    auto first = version_of(media.path(), kJpg, 256);
    ASSERT_TRUE(first);
    EXPECT_EQ(size_of(first->path), (PictureSize{256, 128}));

    // Width and height swap, so a version left from the first source would show as 256x128 instead
    // of 128x256.
    put(media / kJpg, halves_jpeg(600, 1200));
    auto second = version_of(media.path(), kJpg, 256);
    ASSERT_TRUE(second);
    EXPECT_NE(second->path, first->path);
    EXPECT_EQ(size_of(second->path), (PictureSize{128, 256}));
    EXPECT_FALSE(fs::exists(first->path));  // the stale one is gone
    EXPECT_EQ(version_count(media.path(), kJpg), 1u);
}

// Orientation 6 is a quarter turn, so the stored 3000x1000 stands upright as 1000x3000. The height
// becomes 1024 and the width 1000 * 1024 / 3000 = 341.33, so 341.
TEST(PictureVersions, AnExifTurnedPhotographGivesUprightVersions) {
    TempDir media;
    put(media / kJpg, with_orientation(halves_jpeg(3000, 1000), 6));
    auto version = version_of(media.path(), kJpg, 1024);
    ASSERT_TRUE(version) << version.error().text;
    EXPECT_EQ(size_of(version->path), (PictureSize{341, 1024}));
}

TEST(PictureVersions, PicturesThatCannotBeDecodedGetTheirErrorAndNoVersion) {
    TempDir media;
    const std::string png = "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e60.png";
    const std::string bmp = "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e61.bmp";
    // Thirty bytes keep the JPEG's opening marker but end before any picture data.
    std::string truncated_header = halves_jpeg(16, 16).substr(0, 30);
    put(media / kJpg, truncated_header);
    put(media / png, "\x89PNG\r\n\x1a\n and then nothing");
    put(media / bmp, "BM not decoded here");
    const std::pair<std::string, std::string> cases[] = {
        {kJpg, std::string(picture_error::kUnreadable)},
        {png, std::string(picture_error::kUnreadable)},
        {bmp, std::string(picture_error::kNoDecoder) + "bmp"},
    };
    for (const auto& [id, error] : cases) {
        SCOPED_TRACE(id);
        auto version = version_of(media.path(), id, 256);
        ASSERT_FALSE(version);
        EXPECT_EQ(version.error().text, error);
        // A failed attempt must not leave an empty or partial file behind either.
        EXPECT_EQ(version_count(media.path(), id), 0u);
    }
}

// Covers both ways versions disappear: an explicit removal by id, and a prune that finds the
// source gone. The second picture shows that neither touches its neighbours.
TEST(PictureVersions, VersionsGoWithTheirPicture) {
    TempDir media;
    const std::string other = "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e62.jpg";
    put(media / kJpg, halves_jpeg(600, 400));
    put(media / other, halves_jpeg(600, 400));
    ASSERT_TRUE(make_picture_versions(media.path(), kJpg));
    ASSERT_TRUE(make_picture_versions(media.path(), other));

    remove_picture_versions(media.path(), kJpg);
    EXPECT_FALSE(fs::exists(media / ".versions" / kJpg));
    EXPECT_EQ(version_count(media.path(), other), 1u);

    ASSERT_TRUE(make_picture_versions(media.path(), kJpg));
    // Only the source is deleted, so its versions are orphans until the prune.
    fs::remove(media / kJpg);
    prune_picture_versions(media.path());
    EXPECT_FALSE(fs::exists(media / ".versions" / kJpg));
    EXPECT_EQ(version_count(media.path(), other), 1u);

    // Joined to .versions, this id would resolve to the media folder itself and take every picture
    // with it.
    remove_picture_versions(media.path(), "..");  // never outside its folder
    EXPECT_TRUE(fs::exists(media / other));
}

TEST(PictureVersions, TheQueueMakesVersionsInTheBackground) {
    TempDir media;
    put(media / kJpg, halves_jpeg(600, 400));
    PictureVersionQueue queue;
    queue.add(media.path(), kJpg);
    // Without this wait the count below would race with the queue's work.
    queue.wait_idle();
    EXPECT_EQ(version_count(media.path(), kJpg), 1u);
}

// Names are compared exactly, case included. An absent header gives an empty string, the same as
// an empty value.
std::string header(const SchemeAnswer& answer, std::string_view name) {
    for (const auto& [n, v] : answer.headers) {
        if (n == name) return v;
    }
    return {};
}

TEST(PictureVersionRequest, TheAssetSchemeServesAVersionForASideQuery) {
    TempDir data;
    const fs::path media = data / "assets";
    fs::create_directories(media);
    put(media / kJpg, halves_jpeg(1200, 800));
    // Lies beside the allowed folder, not in it, so the scope has to refuse it.
    put(data / "outside.jpg", halves_jpeg(1200, 800));
    put(media / "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e63.png", "not a png");
    AssetScope scope;
    ASSERT_TRUE(scope.allow_directory(media));
    const std::string inside = "/" + (media / kJpg).string();

    // An empty type skips the Content-Type check; no size means the answer must carry no file.
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        int status;
        std::string type;
        std::optional<PictureSize> size;
    };
    // The source is 1200x800, so 256 gives 170.67, rounded to 171, and 2048 exceeds the picture
    // and yields the file itself. A width of 300 is no known side and is ignored. A missing file
    // gets 403, just like one outside the scope.
    const Case cases[] = {
        {"256", "GET", inside + "?w=256", 200, "image/jpeg", PictureSize{256, 171}},
        {"1024", "GET", inside + "?w=1024", 200, "image/jpeg", PictureSize{1024, 683}},
        {"2048: the file itself", "GET", inside + "?w=2048", 200, "image/jpeg", PictureSize{1200, 800}},
        {"no query: the file", "GET", inside, 200, "image/jpeg", PictureSize{1200, 800}},
        {"another side: the file", "GET", inside + "?w=300", 200, "image/jpeg", PictureSize{1200, 800}},
        {"HEAD", "HEAD", inside + "?w=256", 200, "image/jpeg", std::nullopt},
        {"POST", "POST", inside + "?w=256", 405, "", std::nullopt},
        {"outside the scope", "GET", "/" + (data / "outside.jpg").string() + "?w=256", 403, "", std::nullopt},
        {"corrupt", "GET", "/" + (media / "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e63.png").string() + "?w=256", 422, "",
         std::nullopt},
        {"missing", "GET", "/" + (media / "0f8e6c1a-3b2d-4c5e-9f70-1a2b3c4d5e64.jpg").string() + "?w=256", 403, "",
         std::nullopt},
    };
    // Asks for a version, then for a version of that version by its own path, which lies inside
    // the allowed folder too.
    const SchemeAnswer small = answer_asset_or_version(scope, {"GET", inside + "?w=256", {}});
    ASSERT_TRUE(small.file);
    const SchemeAnswer of_version =
        answer_asset_or_version(scope, {"GET", "/" + small.file->path.string() + "?w=256", {}});
    ASSERT_TRUE(of_version.file);
    EXPECT_EQ(of_version.file->path, small.file->path);  // served as it is, never scaled again
    EXPECT_FALSE(fs::exists(small.file->path.parent_path() / ".versions"));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SchemeAnswer answer = answer_asset_or_version(scope, {c.method, c.target, {}});
        EXPECT_EQ(answer.status, c.status);
        if (!c.type.empty()) {
            EXPECT_EQ(header(answer, "Content-Type"), c.type);
        }
        if (c.size) {
            ASSERT_TRUE(answer.file);
            EXPECT_EQ(size_of(answer.file->path), *c.size);
            EXPECT_EQ(header(answer, "Content-Length"), std::to_string(answer.file->length));
        } else {
            // HEAD lands here as well: status and type as for GET, but no file to send.
            EXPECT_FALSE(answer.file);
        }
    }
}

}  // namespace
}  // namespace pw
