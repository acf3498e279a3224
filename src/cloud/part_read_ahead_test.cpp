#include "cloud/part_read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

std::string patterned(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 4099 + seed) % 251);
    return bytes;
}

// Writes over the part in place and puts the last-write time back, as a copy
// that keeps times would: the size and mtime checks alone would not see it.
void rewrite_keeping_times(const fs::path& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "changed", 7, static_cast<off_t>(kAssetPartBytes)), 7);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
}

class PartReadAheadTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path media = dir / "assets";
    std::string content = patterned(2 * kAssetPartBytes + 5, 1);

    void SetUp() override {
        fs::create_directory(media);
        testing::write_file_text(media / "movie.mp4", content);
        testing::write_file_text(media / "other.mp4", patterned(content.size(), 2));
    }
    AssetFile open(const char* name = "movie.mp4") { return *open_file_in_folder(media, name); }
};

// Only the part asked for, of the file it was read from, unchanged since, is
// handed out; every other call reads the file itself.
TEST_F(PartReadAheadTest, HandsOutOnlyThePartOfTheUnchangedFile) {
    struct Case {
        const char* label;
        std::uint32_t started;
        std::function<void()> meanwhile;
        std::uint32_t taken;
        bool handed_out;
    } cases[] = {
        {"the next part, unchanged", 2, [] {}, 2, true},
        {"the last part", 3, [] {}, 3, true},
        {"another part of the file", 2, [] {}, 3, false},
        {"past the last part", 4, [] {}, 4, false},
        {"rewritten with the same size and last-write time", 2, [&] { rewrite_keeping_times(media / "movie.mp4"); }, 2,
         false},
        {"another file under the name", 2, [&] { fs::rename(media / "other.mp4", media / "movie.mp4"); }, 2, false},
    };
    for (Case& c : cases) {
        SetUp();
        PartReadAhead ahead;
        ahead.start(open(), c.started);
        c.meanwhile();
        const AssetFile file = open();
        const auto part = ahead.take(file, c.taken);
        ASSERT_EQ(part.has_value(), c.handed_out) << c.label;
        if (!part) continue;
        const std::string expected = *read_file_part(file, c.taken);
        EXPECT_TRUE(part->bytes == expected) << c.label;
        EXPECT_EQ(part->sha256, sha256(expected)) << c.label;
        EXPECT_FALSE(ahead.take(file, c.taken)) << c.label << ": handed out twice";
    }
}

// The descriptor's read of the first part answers the digest it would have hashed and leaves the
// part for the upload's first call, under the same rule as a read ahead.
TEST_F(PartReadAheadTest, KeepsThePartTheDescriptorRead) {
    for (const bool rewritten : {false, true}) {
        PartReadAhead ahead;
        const AssetFile described = open();
        const auto digest = ahead.read_and_keep(described, 1);
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->sha256, hash_file_part(described, 1)->sha256);
        EXPECT_EQ(digest->bytes, kAssetPartBytes);
        if (rewritten) rewrite_keeping_times(media / "movie.mp4");
        const auto part = ahead.take(open(), 1);
        ASSERT_EQ(part.has_value(), !rewritten);
        if (part) {
            EXPECT_TRUE(part->bytes == content.substr(0, kAssetPartBytes));
        }
    }
    PartReadAhead ahead;
    EXPECT_EQ(ahead.read_and_keep(open(), 4).error(), CloudTransferError::InvalidUploadPart);
    EXPECT_FALSE(ahead.take(open(), 4));
}

// Three files sent at once keep a part each; a fourth pushes out the oldest.
TEST_F(PartReadAheadTest, KeepsOnePartForEachOfTheLatestFiles) {
    const char* names[] = {"a.mp4", "b.mp4", "c.mp4", "d.mp4"};
    for (const char* name : names) testing::write_file_text(media / name, content);
    PartReadAhead ahead;
    for (const char* name : names) ahead.start(open(name), 2);
    EXPECT_FALSE(ahead.take(open("a.mp4"), 2));
    for (const char* name : {"b.mp4", "c.mp4", "d.mp4"}) EXPECT_TRUE(ahead.take(open(name), 2)) << name;

    // A newer start for the same file replaces its part.
    ahead.start(open("a.mp4"), 2);
    ahead.start(open("a.mp4"), 3);
    EXPECT_FALSE(ahead.take(open("a.mp4"), 2));
}

}  // namespace
}  // namespace pw
