/*
 * Checks the file helpers against real folders on disk: a test builds a TempDir, calls a helper,
 * then looks at the result, the contents and often the complete list of names left behind, which
 * exposes a stray temporary file. Replaces are driven into rare paths through ReplaceOptions, by a
 * fault that returns an errno at one step or by a random source with predictable bytes. The later
 * tests cover folder creation, path kinds and bounded reads, with links, fifos and files among the
 * inputs.
 */
#include "core/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

using testing::TempDir;
const auto read_all = testing::read_file_text;
const auto write_plain = testing::write_file_text;

// Sorted because a directory iterator gives no fixed order. Names that start with a dot are
// included, so a leftover ".tmp" file makes a comparison fail.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Each fill() hands out one constant byte, the next call the next one, so
// names come out as "AAAAAA", "BBBBBB", ...
class CountingRandom final : public RandomSource {
public:
    // The byte moves on per call, not per byte, so a caller that draws again after a collision
    // gets a different name.
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = next_;
        ++next_;
    }

private:
    std::uint8_t next_ = 0;
};

TEST(AtomicReplace, WritesNewFileAndLeavesNoTemporary) {
    TempDir dir;
    const auto target = dir.path() / "session.json";
    ASSERT_TRUE(replace_file_atomically(target, "first"));
    ASSERT_TRUE(replace_file_atomically(target, "second, longer"));
    EXPECT_EQ(read_all(target), "second, longer");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"session.json"});
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and keeps the nine permission
    // bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicReplace, FailureAtAnyStepBeforeRenameKeepsOldFileAndRemovesTemporary) {
    // SyncFolder is not in this list because it comes after the rename, when the old file is
    // already gone; the next test covers it.
    for (const ReplaceStep step : {ReplaceStep::Create, ReplaceStep::Write, ReplaceStep::Flush, ReplaceStep::Rename}) {
        // Without an old file the folder must end up empty, which shows that a failed replace does
        // not leave a partial target either.
        for (const bool had_old : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(step) << " old " << had_old);
            TempDir dir;
            const auto target = dir.path() / "device.json";
            if (had_old) write_plain(target, "old contents");
            ReplaceOptions options;
            options.fault = [step](ReplaceStep at) { return at == step ? ENOSPC : 0; };

            // The contents are long enough for the Write fault to leave about 2048 of the 4096
            // bytes in the temporary file before it fails.
            auto result = replace_file_atomically(target, std::string(4096, 'n'), options);

            ASSERT_FALSE(result);
            // ENOSPC is 28 on Linux, so this checks that the injected errno reaches the caller's
            // text.
            EXPECT_NE(result.error().text.find("No space left on device (os error 28)"), std::string::npos)
                << result.error().text;
            if (had_old) {
                EXPECT_EQ(read_all(target), "old contents");
                EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"device.json"});
            } else {
                EXPECT_TRUE(names_in(dir.path()).empty());
            }
        }
    }
}

TEST(AtomicReplace, FolderFlushFailureIsReportedWithTheCompleteNewFileInPlace) {
    TempDir dir;
    const auto target = dir.path() / "a.json";
    write_plain(target, "old");
    ReplaceOptions options;
    // The fault fires once the rename is done, so the call reports failure while the target
    // already reads "new".
    options.fault = [](ReplaceStep at) { return at == ReplaceStep::SyncFolder ? EIO : 0; };
    EXPECT_FALSE(replace_file_atomically(target, "new", options));
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.json"});
}

TEST(AtomicReplace, TakenTemporaryNameIsRetriedAndNotTouched) {
    TempDir dir;
    // Occupies the first name the random source leads to. Exclusive creation must fail on it and
    // the next draw must be used; that second temporary file is renamed to "t", so two names
    // remain.
    write_plain(dir.path() / ".tmpAAAAAA", "someone else's");
    CountingRandom random;
    ReplaceOptions options;
    options.random = &random;
    ASSERT_TRUE(replace_file_atomically(dir.path() / "t", "mine", options));
    EXPECT_EQ(read_all(dir.path() / ".tmpAAAAAA"), "someone else's");
    EXPECT_EQ(read_all(dir.path() / "t"), "mine");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".tmpAAAAAA", "t"}));
}

TEST(AtomicReplace, RenameOntoAFolderFailsAndCleansUp) {
    TempDir dir;
    // No fault is injected here: a rename cannot put a plain file over a folder, even an empty
    // one.
    fs::create_directory(dir.path() / "x");
    EXPECT_FALSE(replace_file_atomically(dir.path() / "x", "bytes"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"x"});
    EXPECT_TRUE(fs::is_empty(dir.path() / "x"));
}

TEST(AtomicReplace, MissingFolderFails) {
    TempDir dir;
    EXPECT_FALSE(replace_file_atomically(dir.path() / "no" / "t", "bytes"));
}

// Follows links, and keeps the setuid, setgid and sticky bits as well as the permissions. A failed
// stat is recorded as a test failure and yields 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PrivateFolders, NewFoldersAreTheOwnersOnlyAndExistingOnesStayAsTheyAre) {
    TempDir dir;
    // With mask 022 a folder made with the usual 0777 would come out as 0755, so a 0700 result
    // proves the mode was asked for. The mask belongs to the whole process, so it is restored
    // before an assertion can leave the test.
    const mode_t old_mask = ::umask(022);
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms(0755));
    const auto created = create_private_folders(dir / "open" / "data" / "app");
    ::umask(old_mask);
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(mode_of(dir / "open"), 0755u);
    EXPECT_EQ(mode_of(dir / "open" / "data"), 0700u);
    EXPECT_EQ(mode_of(dir / "open" / "data" / "app"), 0700u);
    EXPECT_TRUE(create_private_folders(dir / "open" / "data" / "app")) << "an existing folder is fine";
}

TEST(PrivateFolders, RefusesALinkOrAFileOnTheWay) {
    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "link");
    write_plain(dir / "file", "x");
    // The link leads to a real folder, so following it would succeed and create "real/app"; the
    // next check shows that nothing was made there.
    EXPECT_FALSE(create_private_folders(dir / "link" / "app"));
    EXPECT_FALSE(fs::exists(dir / "real" / "app"));
    EXPECT_FALSE(create_private_folders(dir / "file" / "app"));
    EXPECT_FALSE(create_private_folders(dir / "file"));
}

TEST(PathKind, SeesLinksAsLinks) {
    TempDir dir;
    const auto& d = dir.path();
    write_plain(d / "file", "x");
    fs::create_directory(d / "folder");
    fs::create_symlink(d / "file", d / "link-to-file");
    fs::create_directory_symlink(d / "folder", d / "link-to-folder");
    // A lookup that followed this link would find nothing and answer Missing; Link is expected
    // because the link itself exists.
    fs::create_symlink(d / "nowhere", d / "dangling");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

    const std::pair<const char*, PathKind> cases[] = {
        {"file", PathKind::File},           {"folder", PathKind::Folder},
        {"link-to-file", PathKind::Link},   {"link-to-folder", PathKind::Link},
        {"dangling", PathKind::Link},       {"fifo", PathKind::Other},
        {"missing", PathKind::Missing},
    };
    for (const auto& [name, kind] : cases) {
        auto got = path_kind(d / name);
        ASSERT_TRUE(got) << name;
        EXPECT_EQ(*got, kind) << name;
    }
    // A path through a file is not "missing": its attributes cannot be read.
    EXPECT_FALSE(path_kind(d / "file" / "below"));
}

TEST(ReadSmallFile, EnforcesTheLimitAndRefusesWhatIsNotAPlainFile) {
    TempDir dir;
    const auto& d = dir.path();
    // Sixteen and seventeen bytes sit on either side of the limit of 16 used below, so an
    // off-by-one in the size check shows up.
    write_plain(d / "exact", std::string(16, 'a'));
    write_plain(d / "over", std::string(17, 'a'));
    write_plain(d / "empty", "");
    fs::create_symlink(d / "exact", d / "link");
    fs::create_directory(d / "folder");
    // Nothing ever writes to this fifo, so a plain blocking open for reading would hang the test
    // instead of failing.
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);

    auto exact = read_small_file(d / "exact", 16);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, std::string(16, 'a'));
    auto empty = read_small_file(d / "empty", 16);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
    for (const char* refused : {"over", "link", "folder", "fifo", "missing"}) {
        EXPECT_FALSE(read_small_file(d / refused, 16)) << refused;
    }
}

TEST(ReadSmallFile, ReadsWholeFilesUnderAGenerousLimitAndFilesThatReportNoSize) {
    TempDir dir;
    std::string big(100000, 'b');
    // A different last byte makes a read that stops early or loses the tail visible in the
    // comparison.
    big.back() = 'z';
    write_plain(dir / "big", big);
    auto whole = read_small_file(dir / "big", std::size_t(64) << 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, big);

    // Kernel files report a size of 0; their text is read all the same, and the limit holds.
    auto status = read_small_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status) << status.error().text;
    // rfind with position 0 can only match at the start, so this asks whether the text begins with
    // "Name:".
    EXPECT_EQ(status->rfind("Name:", 0), 0u);
    EXPECT_GT(status->size(), 4096u / 8);
    EXPECT_FALSE(read_small_file("/proc/self/status", 16));
}

}  // namespace
}  // namespace pw
