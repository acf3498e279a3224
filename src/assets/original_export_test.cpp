// Originals copied out of a real media folder into real folders: the names
// they are saved under, what is never overwritten, what a failed step leaves
// behind, and the cap on reading a file whole.

#include "assets/original_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>

#include "core/os_error.h"
#include "support/file_fault_switch.h"
#include "support/file_size_limit.h"
#include "support/patterned_bytes.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Members are built in the order they stand, so `dir` has to come first: the two paths below it
// are made from it.
struct Folders {
    TempDir dir;
    fs::path media = dir / "assets";
    fs::path out = dir / "out";

    Folders() {
        fs::create_directory(media);
        fs::create_directory(out);
    }

    // Answers a copy of the bytes, so a test can compare a saved file with them even after the
    // stored file is gone or has been written over.
    std::string store(const std::string& id, std::string_view bytes) {
        write_file_text(media / id, bytes);
        return std::string(bytes);
    }

    // Lists the folder itself without going deeper. A set makes comparisons independent of the
    // order the folder is read in, and any forgotten temporary file shows up as one name too many.
    std::set<std::string> names_in(const fs::path& folder) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        return names;
    }
};

// An entry's outcome fills just one of the two optional fields: the file name it was saved under,
// or the word for its failure.
OriginalExport saved(std::string name, std::string file) { return {std::move(name), std::move(file), std::nullopt}; }
OriginalExport failed(std::string name, std::string error) { return {std::move(name), std::nullopt, std::move(error)}; }

// Two sources make one file name: the stem comes from the entry's name and the extension from the
// asset id. So "photo.jpeg" on "p.jpg" becomes "photo.jpg", and "archive.tar.gz" on "p.mp4" loses
// only its last suffix and becomes "archive.tar.mp4".
TEST(ExportOriginals, NamesAreMadeFromTheEntryNameAndTheAssetsExtension) {
    const struct {
        const char* name;
        const char* id;
        // The name expected in the out folder, which is "Plumweft" plus the extension when
        // trimming leaves nothing of the entry's name.
        const char* file;
    } cases[] = {
        {"a/b:c*d.PNG", "p.png", "a_b_c_d.png"},
        {"x<y>\"z\\|?w", "p.png", "x_y__z___w.png"},
        {"...", "p.png", "Plumweft.png"},
        {"   ", "p.png", "Plumweft.png"},
        {"", "p.png", "Plumweft.png"},
        {" . . ", "p.png", "Plumweft.png"},
        {".hidden", "p.png", "hidden.png"},
        {"photo.jpeg", "p.jpg", "photo.jpg"},
        {"archive.tar.gz", "p.mp4", "archive.tar.mp4"},
        {"\t tab\x01" "bell\x7f\u3000", "p.png", "_ tab_bell_.png"},  // controls become "_" before the trim
        {"\u00a0 nbsp \u3000", "p.png", "nbsp.png"},
        {"c1\u0085\u009f.", "p.png", "c1__.png"},
        {"Clip", "UPPER.MP3", "Clip.mp3"},
        {"no extension", "abcdef", "no extension"},
        {"trailing dot in id", "abcdef.", "trailing dot in id"},
        {"图片 一", "p.webp", "图片 一.webp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New folders for each case: several cases expect "Plumweft.png", and in a shared folder
        // the second of them would be numbered.
        Folders f;
        f.store(c.id, "bytes");
        // An entry is the asset id first and the display name second, the reverse of the order in
        // the table.
        const auto result = run_export_originals_task(f.media, Entries{{c.id, c.name}}, f.out);
        EXPECT_EQ(result, std::vector{saved(c.name, c.file)});
        EXPECT_EQ(read_file_text(f.out / c.file), "bytes");
    }
}

// Refused and missing entries stand between two good ones with the same name, which shows that a
// failure neither stops the batch nor uses up a number.
TEST(ExportOriginals, EachEntryIsSavedOrFailsOnItsOwnWithoutOverwritingAnything) {
    Folders f;
    // The two pictures differ in length, 100,000 and 20,000 bytes, so swapped contents could not
    // pass the comparisons at the end.
    const std::string first = f.store("one.png", testing::patterned_bytes(100'000, 1));
    const std::string second = f.store("two.png", testing::patterned_bytes(20'000, 2));
    f.store("gone.png", "x");
    // Stored and then removed: the id is well formed, and only the file behind it is absent.
    fs::remove(f.media / "gone.png");
    // A folder with an asset's name counts as missing, since there are no bytes to copy from it.
    fs::create_directory(f.media / "folder.png");
    // This file really exists where "../outside.png" would lead, so the answer "invalid" comes
    // from the id and not from a file that was not found.
    write_file_text(f.dir / "outside.png", "outside");
    // Takes the bare name before the export starts.
    write_file_text(f.out / "a_b_c_d.png", "someone else's");

    const auto result = run_export_originals_task(f.media,
                                                  Entries{{"one.png", "a/b:c*d.PNG"},
                                                          {"../outside.png", "escape"},
                                                          {"gone.png", "gone"},
                                                          {"folder.png", "folder"},
                                                          {"two.png", "a/b:c*d.PNG"}},
                                                  f.out);

    // Answers come in the order of the entries. The bare name is taken, so numbering starts at (2)
    // for the first entry, and the fifth one finds (2) taken as well and gets (3).
    EXPECT_EQ(result, (std::vector{saved("a/b:c*d.PNG", "a_b_c_d (2).png"), failed("escape", "invalid"),
                                   failed("gone", "missing"), failed("folder", "missing"),
                                   saved("a/b:c*d.PNG", "a_b_c_d (3).png")}));
    EXPECT_EQ(read_file_text(f.out / "a_b_c_d.png"), "someone else's");
    EXPECT_EQ(read_file_text(f.out / "a_b_c_d (2).png"), first);
    EXPECT_EQ(read_file_text(f.out / "a_b_c_d (3).png"), second);
    // The file that was there and the two saved ones; the three failures left nothing behind.
    EXPECT_EQ(f.names_in(f.out).size(), 3u);
}

TEST(ExportOriginals, AStoredFileReachedThroughALinkIsExported) {
    Folders f;
    write_file_text(f.dir / "real.png", "linked");
    // The link lies in the media folder while its target lies outside it. Ids may not lead out of
    // the folder, but a link stored under a plain id is followed.
    fs::create_symlink(f.dir / "real.png", f.media / "l.png");
    EXPECT_EQ(run_export_originals_task(f.media, Entries{{"l.png", "l"}}, f.out), std::vector{saved("l", "l.png")});
    EXPECT_EQ(read_file_text(f.out / "l.png"), "linked");
}

TEST(ExportOriginals, AfterTheBareNameAndAllNumbersUpTo9999TheEntryHasNoFreeName) {
    Folders f;
    f.store("p.jpg", "new");
    write_file_text(f.out / "photo.jpg", "old");
    // The bare name and the numbers 2 to 9999 make 9,999 taken names, so one gap in this loop
    // would let the export succeed.
    for (int n = 2; n <= 9999; ++n) {
        std::ofstream(f.out / ("photo (" + std::to_string(n) + ").jpg")) << "old";
    }
    // A dangling link takes its name too: creation never follows it.
    fs::create_symlink(f.dir / "nowhere", f.out / "clip.jpg");

    // Both entries use the same asset, so the different outcomes can only come from the names.
    const auto result =
        run_export_originals_task(f.media, Entries{{"p.jpg", "photo.jpeg"}, {"p.jpg", "clip"}}, f.out);

    EXPECT_EQ(result, (std::vector{failed("photo.jpeg", "no free name"), saved("clip", "clip (2).jpg")}));
    EXPECT_EQ(read_file_text(f.out / "photo (9999).jpg"), "old");
    // Shows that the search ends at 9999 and does not go on to a fifth digit.
    EXPECT_FALSE(fs::exists(f.out / "photo (10000).jpg"));
    // `exists` follows links, so this would be true if creating "clip.jpg" had written through the
    // dangling link.
    EXPECT_FALSE(fs::exists(f.dir / "nowhere"));
}

TEST(ExportOriginals, AFailedStepDeletesThePartialTargetAndAnswersTheSystemText) {
    const struct {
        // The point at which the copy is made to fail, and below it the errno value whose text the
        // answer must carry.
        ReplaceStep step;
        int error_number;
    } cases[] = {
        {ReplaceStep::Create, EACCES},
        {ReplaceStep::Write, ENOSPC},
        {ReplaceStep::Flush, EIO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        Folders f;
        f.store("big.mov", testing::patterned_bytes(50'000, 3));
        f.store("next.mov", "next");
        testing::FileFaultSwitch faults;
        ExportIo io;
        // The hook is handed over before the fault is armed, and the same `io` serves both
        // exports, so arming and clearing the switch must both reach a hook already given out.
        io.fault = faults.hook();
        faults.fail(c.step, c.error_number);

        const auto first = run_export_originals_task(f.media, Entries{{"big.mov", "big"}}, f.out, io);
        faults.clear();
        // Another asset under the same display name: it gets the bare "big.mov" only if the failed
        // export removed its partial file. A leftover would push it to "big (2).mov".
        const auto second = run_export_originals_task(f.media, Entries{{"next.mov", "big"}}, f.out, io);

        EXPECT_EQ(first, std::vector{failed("big", os_error_text(c.error_number))});
        // The failed name was given back, not skipped.
        EXPECT_EQ(second, std::vector{saved("big", "big.mov")});
        EXPECT_EQ(f.names_in(f.out), std::set<std::string>{"big.mov"});
        EXPECT_EQ(read_file_text(f.out / "big.mov"), "next");
    }
}

TEST(ExportOriginals, AWriteTheKernelRefusesDeletesThePartialTarget) {
    Folders f;
    f.store("big.mov", testing::patterned_bytes(64 * 1024, 4));
    // Declared outside the block so that the answer outlives the limit.
    std::vector<OriginalExport> result;
    {
        // The limit of 20,000 bytes lies below the 65,536 of the stored file, so a real write
        // fails partway without any fault hook. The block ends the limit before the checks run.
        testing::FileSizeLimit limit(20'000);
        result = run_export_originals_task(f.media, Entries{{"big.mov", "big"}}, f.out);
    }
    EXPECT_EQ(result, std::vector{failed("big", os_error_text(EFBIG))});
    EXPECT_TRUE(f.names_in(f.out).empty());
}

TEST(ExportNames, LongNamesAreCutAtACharacterSoEveryCandidateFitsAFolderEntry) {
    // 100 three-byte characters: 300 bytes, more than a Linux name holds.
    std::string chinese;
    for (int i = 0; i < 100; ++i) chinese += "图";
    const std::string base = export_base_name(chinese);
    // The base name keeps its full 300 bytes. Cutting is left to `export_candidate`, because the
    // room depends on the number and the extension that follow.
    ASSERT_EQ(base, chinese);

    // Number 1 stands for the bare name, without brackets.
    const std::string bare = export_candidate(base, "png", 1);
    EXPECT_EQ(bare, chinese.substr(0, 3 * 83) + ".png");  // 249 + 4 bytes: one more character would not fit
    const std::string numbered = export_candidate(base, "png", 9999);
    // " (9999).png" takes 11 of the 255 bytes and leaves 244, which holds 81 characters of 3 bytes
    // (243). The cut falls on the stem, so number and extension stay whole.
    EXPECT_EQ(numbered, chinese.substr(0, 3 * 81) + " (9999).png");
    // Without an extension there is no dot at the end either.
    EXPECT_EQ(export_candidate("short", "", 7), "short (7)");

    // The folder takes each of them: the bare name and, once it is taken, the next.
    Folders f;
    f.store("p.png", "x");
    const auto result = run_export_originals_task(f.media, Entries{{"p.png", chinese}, {"p.png", chinese}}, f.out);
    // Must stop the test when it fails, since the next lines index the answers.
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0].saved, bare);
    // " (2).png" takes 8 bytes and leaves 247, room for 82 characters (246). A shorter number
    // keeps one character more than (9999) does.
    EXPECT_EQ(result[1].saved, chinese.substr(0, 3 * 82) + " (2).png");
    for (const auto& r : result) EXPECT_LE(r.saved.value_or("").size(), kMaxFileNameBytes);
}

// ---- export_asset ----

mode_t mode_of(const fs::path& path) {
    // Zeroed first, so a failed `stat` yields mode 0 besides the reported failure.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits and keeps the permissions, so the value compares directly with an
    // octal mode.
    return st.st_mode & 0777;
}

TEST(ExportAsset, CopiesOverAnExistingFileWithTheUsersModeAndRefusesWhatIsNotStored) {
    Folders f;
    const std::string bytes = f.store("a.png", testing::patterned_bytes(30'000, 5));
    write_file_text(f.out / "chosen.png", "older and longer than nothing");
    ::chmod((f.out / "chosen.png").c_str(), 0600);

    ASSERT_TRUE(run_export_asset_task(f.media, "a.png", f.out / "chosen.png"));
    // The same asset goes to a target that does not exist yet, whose permissions are checked
    // further down.
    ASSERT_TRUE(run_export_asset_task(f.media, "a.png", f.out / "new.png"));

    EXPECT_EQ(read_file_text(f.out / "chosen.png"), bytes);
    EXPECT_EQ(read_file_text(f.out / "new.png"), bytes);
    // The mask can only be read by setting it, so it is set to 0 and put back at once by the next
    // call.
    const mode_t umask_now = ::umask(0);
    ::umask(umask_now);
    // The mode an ordinary new file gets, for example 0644 under a mask of 022. A temporary file's
    // narrower mode must not remain on the finished target.
    EXPECT_EQ(mode_of(f.out / "new.png"), 0666 & ~umask_now);
    EXPECT_EQ(f.names_in(f.out), (std::set<std::string>{"chosen.png", "new.png"}));

    fs::create_directory(f.media / "folder.png");
    // The first four cases have a target folder that exists, so their errors come from the id. The
    // last has a good id and a parent folder that is missing, which the export does not create.
    const struct {
        const char* id;
        fs::path target;
        std::string error;
    } refused[] = {
        {"../a.png", f.out / "x.png", "Invalid asset"},
        {"", f.out / "x.png", "Invalid asset"},
        {"gone.png", f.out / "x.png", "Media file is missing"},
        {"folder.png", f.out / "x.png", "Media file is missing"},
        {"a.png", f.out / "no" / "x.png", os_error_text(ENOENT)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.id);
        const auto result = run_export_asset_task(f.media, c.id, c.target);
        // Ends the test on an unexpected success, because the next line reads the error.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.error);
    }
    EXPECT_EQ(f.names_in(f.out), (std::set<std::string>{"chosen.png", "new.png"}));
}

TEST(ExportAsset, AFailureAtAnyStepKeepsTheOldTargetAndLeavesNoTemporaryFile) {
    // Rename belongs to this list, unlike the one for `run_export_originals_task`: here the bytes
    // go to a temporary file first, and the chosen path changes only when that file is renamed
    // over it.
    for (const ReplaceStep step : {ReplaceStep::Create, ReplaceStep::Write, ReplaceStep::Flush, ReplaceStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        Folders f;
        f.store("a.png", testing::patterned_bytes(40'000, 6));
        write_file_text(f.out / "chosen.png", "the old target");
        testing::FileFaultSwitch faults;
        faults.fail(step, ENOSPC);
        ExportIo io;
        io.fault = faults.hook();

        const auto result = run_export_asset_task(f.media, "a.png", f.out / "chosen.png", io);

        ASSERT_FALSE(result);
        // Spelled out where other tests call `os_error_text`, which pins the wording itself; 28 is
        // ENOSPC on Linux.
        EXPECT_EQ(result.error().text, "No space left on device (os error 28)");
        EXPECT_EQ(read_file_text(f.out / "chosen.png"), "the old target");
        EXPECT_EQ(f.names_in(f.out), std::set<std::string>{"chosen.png"});
    }
}

TEST(ExportAsset, ExportingOntoTheStoredFileItselfKeepsIt) {
    Folders f;
    const std::string bytes = f.store("a.png", testing::patterned_bytes(100'000, 7));
    // Source and target are one path. Opening the target for writing directly would empty the
    // source before it had been read.
    ASSERT_TRUE(run_export_asset_task(f.media, "a.png", f.media / "a.png"));
    EXPECT_EQ(read_file_text(f.media / "a.png"), bytes);
    EXPECT_EQ(f.names_in(f.media), std::set<std::string>{"a.png"});

    // And when the copy fails midway, the stored file is still whole.
    testing::FileFaultSwitch faults;
    // Fails while bytes are being written, when a copy made in place would already have damaged
    // the stored file.
    faults.fail(ReplaceStep::Write, ENOSPC);
    ExportIo io;
    io.fault = faults.hook();
    EXPECT_FALSE(run_export_asset_task(f.media, "a.png", f.media / "a.png", io));
    EXPECT_EQ(read_file_text(f.media / "a.png"), bytes);
    EXPECT_EQ(f.names_in(f.media), std::set<std::string>{"a.png"});
}

// ---- read_asset_bytes ----

void make_file_of_size(const fs::path& path, off_t size) {
    // The temporary stream closes at the end of this statement, so the byte is in the file before
    // its length is changed.
    std::ofstream(path).put('\0');
    // Growing a file this way adds zeros without writing them, which keeps the 64 MiB files cheap.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST(ReadAssetBytes, AnswersFilesUpTo64MiBAndRefusesOneByteMore) {
    Folders f;
    // The limit itself still passes; one byte more is refused.
    make_file_of_size(f.media / "cap.mp4", kMaxReadAssetBytes);
    make_file_of_size(f.media / "over.mp4", kMaxReadAssetBytes + 1);
    const std::string small = f.store("s.png", "small");

    const auto cap = run_read_asset_bytes_task(f.media, "cap.mp4");
    ASSERT_TRUE(cap) << cap.error().text;
    EXPECT_EQ(cap->size(), kMaxReadAssetBytes);
    EXPECT_EQ(run_read_asset_bytes_task(f.media, "over.mp4").error().text, "Media too large to copy");
    EXPECT_EQ(run_read_asset_bytes_task(f.media, "s.png").value(), small);
}

TEST(ReadAssetBytes, AFileLongerThanItsReportedSizeIsRefusedAtTheCap) {
    Folders f;
    // Reports no size and never ends: the read must stop one byte past the cap.
    fs::create_symlink("/dev/zero", f.media / "endless.png");
    // The size a file reports cannot stop this one, so the cap has to hold for the bytes actually
    // read as well.
    EXPECT_EQ(run_read_asset_bytes_task(f.media, "endless.png").error().text, "Media too large to copy");
}

TEST(ReadAssetBytes, FailuresAreTheSystemsTextAlone) {
    Folders f;
    fs::create_directory(f.media / "folder.png");
    // An extension with no stem before it is not an asset id.
    EXPECT_EQ(run_read_asset_bytes_task(f.media, ".png").error().text, "Invalid asset");
    // A missing file answers the system's text here, while `run_export_asset_task` answers words
    // of its own for the same case.
    EXPECT_EQ(run_read_asset_bytes_task(f.media, "gone.png").error().text, os_error_text(ENOENT));
    // Linux opens a folder for reading and refuses only the read, hence EISDIR.
    EXPECT_EQ(run_read_asset_bytes_task(f.media, "folder.png").error().text, os_error_text(EISDIR));
}

}  // namespace
}  // namespace pw
