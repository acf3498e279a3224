// Media files on a real folder: names, limits, the stored and the copied
// route, and what a failing disk leaves behind (nothing).

#include "assets/media_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "core/json.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

// What os_error_text gives for ENOSPC, which is 28 on Linux. It is also the default error of
// failing_at, so an expected message is the step's prefix followed by this string.
const std::string kDiskFull = "No space left on device (os error 28)";

// Without PLUMWEFT_SOURCE_DIR the path is relative, and the test then has to run from the
// directory that holds testdata.
fs::path fixture(std::string_view name) {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    return fs::path(root ? root : ".") / "testdata" / "media" / name;
}

// Lists the folder's entries whatever they are called, so a leftover ".pending" file shows up just
// as a leftover target does. An empty set therefore proves that neither stayed behind.
std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Turns success into "<ok>", so a call that should have failed shows up as an ordinary text
// mismatch and error() is not asked of a successful result.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : result.error().text; }

bool is_new_asset_id(const std::string& id, std::string_view extension) {
    // Lower-case hex in groups of 8, 4, 4, 4 and 12. The third group starts with the version digit
    // 4 and the fourth with 8, 9, a or b, as a random UUID requires. Static, so the pattern is
    // compiled once.
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\..+");
    // The pattern takes whatever follows the dot, so ends_with pins the extension, and
    // is_valid_asset_id checks that the storage side accepts the id too.
    return std::regex_match(id, uuid) && id.ends_with("." + std::string(extension)) && is_valid_asset_id(id);
}

// A media folder with a few chosen source files beside it.
struct Folders {
    // Must stay declared before media and sources: members are initialized in declaration order,
    // and both paths are built from dir.
    TempDir dir;
    fs::path media = dir / "assets";
    fs::path sources = dir / "chosen";

    // The sources lie outside the media folder, so folder_names(media) counts just what the code
    // under test put there.
    Folders() {
        fs::create_directory(media);
        fs::create_directory(sources);
    }
    // Returns a string, not a path, because the import functions take their chosen files as
    // strings.
    std::string source(std::string_view name, std::string_view bytes) {
        const fs::path path = sources / name;
        write_file_text(path, bytes);
        return path.string();
    }
};

// Fails the n-th time (from 1) a step is reached, with errno.
MediaIo failing_at(MediaStep step, int nth = 1, int error_number = ENOSPC) {
    MediaIo io;
    // The count lives behind a shared pointer because MediaIo and its std::function get copied
    // into the case tables; the copies then go on with one count. It also lets the non-mutable
    // lambda below change it.
    auto seen = std::make_shared<int>(0);
    // The count rises just when the wanted step is reached, since && stops at the first false.
    // With Copy and nth 2, the first copy gets 0 and runs, the second gets the error, and a third
    // runs again.
    io.fault = [=](MediaStep reached) { return reached == step && ++*seen == nth ? error_number : 0; };
    return io;
}

// Traces through check_file_name: "dir/sub/./" loses its trailing slash, then the "." part, then
// the next slash, and leaves "sub". A lone "." has no slash before it to cut back to and is
// refused. The limit counts bytes of the last component: 996 + 4 is 1000 and passes, 997 + 4 is
// 1001 and fails, while the leading "/x/" does not count.
TEST(MediaNames, FinalComponentOfAPath) {
    struct Case {
        std::string path;
        std::string expected;
    } cases[] = {
        {"photo.png", "photo.png"},
        {"/home/me/Pictures/photo.png", "photo.png"},
        {"dir/sub/", "sub"},
        {"dir/sub/./", "sub"},
        {"./photo.png", "photo.png"},
        {"", "文件名称无效"},
        {"/", "文件名称无效"},
        {".", "文件名称无效"},
        {"a/..", "文件名称无效"},
        {"bad\xFF.png", "文件名称无效"},
        {std::string(996, 'n') + ".png", std::string(996, 'n') + ".png"},
        {"/x/" + std::string(997, 'n') + ".png", "文件名称太长"},
    };
    for (const Case& c : cases) {
        auto name = check_file_name(c.path);
        // The expected text is either the name or the error message; the path is cut to 40 bytes
        // so that a failure on the long names stays readable.
        EXPECT_EQ(name ? *name : name.error().text, c.expected) << c.path.substr(0, 40);
    }
}

// Both ends of the range belong to it: 1 byte and 8589934592 bytes pass, while 0 and 8589934593
// are refused.
TEST(MediaNames, SizeLimits) {
    EXPECT_EQ(error_of(check_media_size(0)), "无法导入空文件");
    EXPECT_EQ(error_of(check_media_size(1)), "<ok>");
    EXPECT_EQ(error_of(check_media_size(8ULL << 30)), "<ok>");
    EXPECT_EQ(error_of(check_media_size((8ULL << 30) + 1)), "单个素材不能超过 8 GB");
}

TEST(ImportedAssetRecord, KeepsItsKeyOrderAndLeavesOutUnknownSizes) {
    // The quotes in the name must come out escaped, and the Chinese character unescaped as UTF-8.
    const ImportedAsset picture{"a.png", "图 \"1\".png", "image/png", 12, 3, 4};
    const ImportedAsset sound{"b.mp3", "b.mp3", "audio/mpeg", 9, std::nullopt, std::nullopt};
    EXPECT_EQ(write_imported_asset(picture),
              R"({"id":"a.png","name":"图 \"1\".png","mime":"image/png","size":12,"width":3,"height":4})");
    EXPECT_EQ(write_imported_assets(std::vector{picture, sound}),
              "[" + write_imported_asset(picture) +
                  R"(,{"id":"b.mp3","name":"b.mp3","mime":"audio/mpeg","size":9}])");
    // The writer puts a comma once its text is longer than the opening bracket, so an empty list
    // has to close straight away.
    EXPECT_EQ(write_imported_assets({}), "[]");
    EXPECT_TRUE(parse_json(write_imported_asset(picture)));
}

// The id takes the stored extension of the media type, which may differ from the one in the name:
// "photo.JPEG" is stored as jpg and "song.oga" as ogg. The record keeps the name's own spelling,
// less its folders.
TEST(StoreMediaBytes, NamesTheFileByAFreshIdWithTheStoredExtension) {
    struct Case {
        std::string name;
        std::string kept_name;
        std::string extension;
        std::string mime;
    } cases[] = {
        {"photo.JPEG", "photo.JPEG", "jpg", "image/jpeg"},
        {"clip.M4V", "clip.M4V", "m4v", "video/mp4"},
        {"song.oga", "song.oga", "ogg", "audio/ogg"},
        {"voice.opus", "voice.opus", "opus", "audio/ogg"},
        {"folder/inner/track.flac", "track.flac", "flac", "audio/flac"},
    };
    Folders f;
    for (const Case& c : cases) {
        // These bytes are no real JPEG. A picture whose header cannot be read is still stored, so
        // the call has to succeed.
        auto stored = store_media_bytes(f.media, c.name, "some bytes");
        ASSERT_TRUE(stored) << stored.error().text;
        EXPECT_TRUE(is_new_asset_id(stored->id, c.extension)) << stored->id;
        EXPECT_EQ(stored->name, c.kept_name);
        EXPECT_EQ(stored->mime, c.mime);
        // "some bytes" is 10 bytes long; the size is read back from the stored file, not taken
        // from the input.
        EXPECT_EQ(stored->size, 10u);
        EXPECT_EQ(read_file_text(f.media / stored->id), "some bytes");
    }
    // Only the stored files are there: no pending file is left behind.
    EXPECT_EQ(folder_names(f.media).size(), std::size(cases));
}

// The checks run in the order size, name, type, and the pending file is opened after them. Each
// case breaks one rule, so the expected message does not depend on that order.
TEST(StoreMediaBytes, RefusesBeforeWritingAnything) {
    Folders f;
    struct Case {
        std::string name;
        std::string_view bytes;
        std::string expected;
    } cases[] = {
        {"a.tar", "x", "不支持的素材格式：a.tar"},
        {"notes.txt", "x", "不支持的素材格式：notes.txt"},
        {"noextension", "x", "不支持的素材格式：noextension"},
        {".png", "x", "不支持的素材格式：.png"},
        {"dir/.png", "x", "不支持的素材格式：.png"},
        {"a.png", "", "无法导入空文件"},
        {"", "x", "文件名称无效"},
        {std::string(1001, 'n'), "x", "文件名称太长"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(store_media_bytes(f.media, c.name, c.bytes)), c.expected) << c.name.substr(0, 20);
    }
    // Checked once after the loop: the cases share a folder, so a file left by one of them would
    // still be here.
    EXPECT_TRUE(folder_names(f.media).empty());

    // One byte past 128 MiB is refused unread; exactly 128 MiB is stored.
    const std::string exact(kMaxPastedMediaBytes, 'x');
    const std::string over = exact + "x";
    EXPECT_EQ(error_of(store_media_bytes(f.media, "big.png", over)), "粘贴素材超过 128 MB，请改用导入文件");
    EXPECT_TRUE(folder_names(f.media).empty());
    auto stored = store_media_bytes(f.media, "big.mp4", exact);
    ASSERT_TRUE(stored) << stored.error().text;
    EXPECT_EQ(stored->size, kMaxPastedMediaBytes);
}

TEST(StoreMediaBytes, PictureSizesComeFromTheHeader) {
    Folders f;
    const std::string png = read_file_text(fixture("picture.png"));
    auto picture = store_media_bytes(f.media, "p.png", png);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 7u);
    EXPECT_EQ(picture->height, 5u);

    // A damaged header still stores the file, without a size.
    std::string damaged = png;
    // In a PNG the width fills bytes 16 to 19 and the height bytes 20 to 23, high byte first. Byte
    // 20 set to 0x7F turns the height 5 into 2130706437.
    damaged[20] = '\x7F';
    auto kept = store_media_bytes(f.media, "damaged.png", damaged);
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->width, std::nullopt);
    EXPECT_EQ(read_file_text(f.media / kept->id), damaged);

    // No probe for AVIF; the keys are left out of the record.
    auto avif = store_media_bytes(f.media, "a.avif", "....ftypavif");
    ASSERT_TRUE(avif);
    // Looks for the key in the written text, because an unknown size must be absent from the
    // record, not written as null or 0.
    EXPECT_EQ(write_imported_asset(*avif).find("width"), std::string::npos);
    // Probes follow the stored extension, so a PNG named .gif has no size.
    auto renamed = store_media_bytes(f.media, "p.gif", png);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->height, std::nullopt);
}

TEST(StoreMediaBytes, AFailingDiskLeavesNoFileBehind) {
    struct Case {
        MediaStep step;
        std::string expected;
    } cases[] = {
        {MediaStep::Create, "无法创建素材：" + kDiskFull},
        {MediaStep::Write, "无法保存素材：" + kDiskFull},
        {MediaStep::Flush, "无法保存素材：" + kDiskFull},
        {MediaStep::Rename, "无法完成素材保存：" + kDiskFull},
        {MediaStep::SyncFolder, "无法完成素材保存：" + kDiskFull},
    };
    // A new folder for each case, so that leftovers cannot be blamed on the wrong step. Up to
    // Rename the file to remove is the pending one; at SyncFolder the rename has already happened,
    // and it is the target under its asset id.
    for (const Case& c : cases) {
        Folders f;
        // The injected Write failure first puts half of this, 50000 bytes, into the pending file,
        // so the cleanup has a partly written file to remove.
        const std::string bytes(100000, 'b');
        EXPECT_EQ(error_of(store_media_bytes(f.media, "p.png", bytes, failing_at(c.step))), c.expected);
        EXPECT_TRUE(folder_names(f.media).empty()) << static_cast<int>(c.step);
    }
    Folders f;
    // No fault is injected here: the folder does not exist, so opening the pending file fails by
    // itself.
    EXPECT_EQ(error_of(store_media_bytes(f.media / "missing", "p.png", "x")),
              "无法创建素材：No such file or directory (os error 2)");
}

TEST(ImportMediaFiles, BatchSize) {
    Folders f;
    const std::string one = f.source("one.mp3", "abc");
    EXPECT_EQ(error_of(import_media_files({}, f.media)), "一次请选择 1 至 500 个文件");
    // One past the limit. The count is checked before any path is opened.
    EXPECT_EQ(error_of(import_media_files(std::vector<std::string>(501, one), f.media)), "一次请选择 1 至 500 个文件");
    EXPECT_TRUE(folder_names(f.media).empty());
    // Every source is opened before the first copy starts, so this holds 500 descriptors at once
    // even for one repeated path, and more while copying. The process's descriptor limit has to
    // allow for that.
    auto five_hundred = import_media_files(std::vector<std::string>(500, one), f.media);
    ASSERT_TRUE(five_hundred) << five_hundred.error().text;
    EXPECT_EQ(five_hundred->size(), 500u);
    EXPECT_EQ(folder_names(f.media).size(), 500u);
}

TEST(ImportMediaFiles, CopiesInOrderWithFreshIdsAndTheChosenNames) {
    Folders f;
    const std::string photo = f.source("photo.JPEG", read_file_text(fixture("photo.jpg")));
    const std::string song = f.source("song.mp3", "id3 and frames");
    auto imported = import_media_files(std::vector{photo, song, photo}, f.media);
    ASSERT_TRUE(imported) << imported.error().text;
    ASSERT_EQ(imported->size(), 3u);
    const ImportedAsset& first = (*imported)[0];
    EXPECT_TRUE(is_new_asset_id(first.id, "jpg"));
    EXPECT_EQ(first.name, "photo.JPEG");
    EXPECT_EQ(first.mime, "image/jpeg");
    // The size is probed from the stored copy, so it also shows that the header arrived intact.
    EXPECT_EQ(first.width, 9u);
    EXPECT_EQ(first.height, 4u);
    EXPECT_EQ((*imported)[1].name, "song.mp3");
    EXPECT_EQ((*imported)[1].size, 14u);
    // The same path twice gives two files.
    EXPECT_NE((*imported)[2].id, first.id);
    for (const ImportedAsset& asset : *imported) {
        EXPECT_EQ(read_file_text(f.media / asset.id).size(), asset.size);
        EXPECT_FALSE(fs::is_symlink(f.media / asset.id));
    }
    EXPECT_EQ(folder_names(f.media).size(), 3u);
}

TEST(ImportMediaFiles, TheFirstBadPathFailsTheBatchBeforeAnyCopy) {
    Folders f;
    const std::string good = f.source("good.png", "png bytes");
    // A folder named like a picture gets past the extension check and is refused for its file
    // type. "plainfolder" already fails on its extension, hence the different messages.
    fs::create_directory(f.sources / "folder.png");
    fs::create_directory(f.sources / "plainfolder");
    fs::create_symlink(f.sources / "folder.png", f.sources / "folder-link.png");
    fs::create_symlink(good, f.sources / "linked.png");
    fs::create_symlink("/dev/zero", f.sources / "zero.png");
    // Nobody writes to this pipe, so a plain blocking open for reading would hang the test. It is
    // refused by lstat before being opened.
    ASSERT_EQ(::mkfifo((f.sources / "pipe.mp3").c_str(), 0644), 0);
    const std::string empty = f.source("empty.wav", "");
    const std::string too_large = (f.sources / "huge.mov").string();
    {
        const int fd = ::open(too_large.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_EQ(::ftruncate(fd, (8LL << 30) + 1), 0);  // sparse: nothing is written
        ::close(fd);
    }
    struct Case {
        std::string bad;
        std::string expected;
    } cases[] = {
        {f.source("readme.txt", "x"), "不支持的素材格式：readme.txt"},
        {(f.sources / "folder.png").string(), "请选择文件：folder.png"},
        {(f.sources / "folder-link.png").string(), "请选择文件：folder-link.png"},
        // The chosen entry itself is what gets copied: never a link, a pipe
        // or a device.
        {(f.sources / "linked.png").string(), "请选择文件：linked.png"},
        {(f.sources / "zero.png").string(), "请选择文件：zero.png"},
        {(f.sources / "pipe.mp3").string(), "请选择文件：pipe.mp3"},
        {(f.sources / "plainfolder").string(), "不支持的素材格式：plainfolder"},
        {(f.sources / "missing.gif").string(), "无法读取 missing.gif：No such file or directory (os error 2)"},
        {empty, "无法导入空文件"},
        {too_large, "单个素材不能超过 8 GB"},
        {(f.sources / (std::string(1001, 'n'))).string(), "文件名称太长"},
    };
    // The 1001-byte name needs no file behind it: the name is checked before the file system is
    // asked, so the length message wins over a system error.
    for (const Case& c : cases) {
        // Two good files come before the bad one. They are opened and checked, but copying starts
        // after the last path has passed, so no target may exist.
        EXPECT_EQ(error_of(import_media_files(std::vector{good, good, c.bad, good}, f.media)), c.expected);
    }
    EXPECT_TRUE(folder_names(f.media).empty());
}

TEST(ImportMediaFiles, AFailedCopyTakesBackTheWholeBatch) {
    struct Case {
        const char* what;
        MediaIo io;
        std::string expected;
    } cases[] = {
        {"the disk fills during the second copy", failing_at(MediaStep::Copy, 2),
         "无法复制素材 b.mp4：" + kDiskFull},
        {"the third target cannot be made", failing_at(MediaStep::Create, 3), "无法复制素材 c.webm：" + kDiskFull},
        {"the second copy cannot be flushed", failing_at(MediaStep::Flush, 2, EIO),
         "无法写入素材：Input/output error (os error 5)"},
        {"the folder cannot be flushed", failing_at(MediaStep::SyncFolder), "无法写入素材：" + kDiskFull},
    };
    // The cases stop at different depths. Copy 2 leaves one whole target and 150000 bytes of the
    // next; Create 3 leaves two whole targets. Flushing starts once the three copies are made, so
    // at Flush 2 and SyncFolder there are three targets to take back. Flush errors name no file,
    // unlike copy errors.
    for (const Case& c : cases) {
        Folders f;
        const std::vector paths{f.source("a.mp4", std::string(300000, 'a')), f.source("b.mp4", std::string(300000, 'b')),
                                f.source("c.webm", std::string(300000, 'c'))};
        EXPECT_EQ(error_of(import_media_files(paths, f.media, c.io)), c.expected) << c.what;
        EXPECT_TRUE(folder_names(f.media).empty()) << c.what;
    }
    Folders f;
    // The first target cannot be created, so the batch owns nothing to remove and the message
    // names the file being copied.
    EXPECT_EQ(error_of(import_media_files(std::vector{f.source("a.mp4", "a")}, f.media / "missing")),
              "无法复制素材 a.mp4：No such file or directory (os error 2)");
}

TEST(ImportMediaFiles, CopiesOnlyWhatWasChecked) {
    // A changed source has no system error of its own and is reported as EIO, which is 5 on Linux.
    const std::string kChanged = "无法读取 b.mp4：Input/output error (os error 5)";
    struct Case {
        const char* what;
        // Runs after both sources are open and checked. A grown file is caught by the one-byte
        // read past the checked size, a shrunk one when the copy meets the end after 2 of 5 bytes.
        std::function<void(const fs::path& chosen)> change;
    } cases[] = {
        {"swapped for a link to an endless device",
         [](const fs::path& chosen) {
             // A symlink cannot be created over an existing name, so it is made beside the file
             // and renamed over it. The open descriptor still reads the old file; lstat on the
             // path is what finds the link.
             const fs::path link = chosen.parent_path() / "zero-link";
             fs::create_symlink("/dev/zero", link);
             fs::rename(link, chosen);
         }},
        {"grown", [](const fs::path& chosen) { std::ofstream(chosen, std::ios::app) << "more"; }},
        {"shrunk", [](const fs::path& chosen) { fs::resize_file(chosen, 2); }},
        {"replaced by another file of the same size",
         [](const fs::path& chosen) {
             // Size and bytes are the same as before, so the device and inode numbers must tell
             // the files apart. The old file exists while this one is created, so the two cannot
             // share an inode number.
             const fs::path other = chosen.parent_path() / "other";
             write_file_text(other, "bbbbb");
             fs::rename(other, chosen);
         }},
        {"removed", [](const fs::path& chosen) { fs::remove(chosen); }},
    };
    for (const Case& c : cases) {
        Folders f;
        const std::vector paths{f.source("a.mp4", "aaaaa"), f.source("b.mp4", "bbbbb")};
        MediaIo io;
        // The change hits the second path, so a.mp4 is copied without trouble first and its
        // finished target has to be removed as well.
        io.sources_checked = [&] { c.change(paths[1]); };
        EXPECT_EQ(error_of(import_media_files(paths, f.media, io)), kChanged) << c.what;
        EXPECT_TRUE(folder_names(f.media).empty()) << c.what;
    }
    // Untouched, the same batch goes through.
    Folders f;
    // The control for the cases above: it shows that they fail because of the change and not
    // because of the setup.
    const std::vector paths{f.source("a.mp4", "aaaaa"), f.source("b.mp4", "bbbbb")};
    auto imported = import_media_files(paths, f.media);
    ASSERT_TRUE(imported) << imported.error().text;
    EXPECT_EQ(read_file_text(f.media / (*imported)[1].id), "bbbbb");
}

}  // namespace
}  // namespace pw

namespace pw {
namespace {

TEST(ImportClipboardFiles, EachFailingPathIsSkippedAndLeavesNothingBehind) {
    struct Case {
        const char* what;
        MediaIo io;
        // 0 stands for a call that fails as a whole, and then message is compared; otherwise it is
        // the number of files that must remain.
        std::size_t imported;
        std::string message;  // when none is imported
    } cases[] = {
        {"the second copy fails", failing_at(MediaStep::Copy, 2), 2, ""},
        {"the second flush fails", failing_at(MediaStep::Flush, 2, EIO), 2, ""},
        {"the folder cannot be flushed", failing_at(MediaStep::SyncFolder), 0, "无法写入素材：" + kDiskFull},
    };
    // Three files per case. A failed copy or flush costs b.mp4 alone and the others go on. A
    // failed folder flush ends the call, and the three finished targets are removed, since their
    // names may not be durable.
    for (Case& c : cases) {
        Folders f;
        const std::vector paths{f.source("a.mp4", std::string(300000, 'a')), f.source("b.mp4", std::string(300000, 'b')),
                                f.source("c.webm", std::string(300000, 'c'))};
        auto imported = import_clipboard_media_files(paths, f.media, c.io);
        if (c.imported == 0) {
            EXPECT_EQ(error_of(imported), c.message) << c.what;
            EXPECT_TRUE(folder_names(f.media).empty()) << c.what;
            continue;
        }
        ASSERT_TRUE(imported) << c.what << ": " << imported.error().text;
        EXPECT_EQ(imported->assets.size(), c.imported) << c.what;
        // Skipped is the number of paths less the number imported, here 3 - 2.
        EXPECT_EQ(imported->skipped, 1u) << c.what;
        // The survivors keep the order of the paths, with no gap where b.mp4 was.
        EXPECT_EQ(imported->assets[0].name, "a.mp4");
        EXPECT_EQ(imported->assets[1].name, "c.webm");
        EXPECT_EQ(folder_names(f.media).size(), c.imported) << c.what;
    }
    // Nothing importable: the first failure's message.
    Folders f;
    // Both have unsupported extensions, so the expected text shows that the first failure is kept
    // and the second does not replace it.
    const std::vector paths{f.source("notes.txt", "x"), f.source("more.doc", "x")};
    EXPECT_EQ(error_of(import_clipboard_media_files(paths, f.media)), "不支持的素材格式：notes.txt");
    // Each of these paths would fail by itself. Getting the batch-size message shows that the
    // count is checked before any path is looked at.
    EXPECT_EQ(error_of(import_clipboard_media_files(std::vector<std::string>(501, paths[0]), f.media)),
              "一次请选择 1 至 500 个文件");
}

}  // namespace
}  // namespace pw
