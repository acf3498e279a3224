/*
 * Installs real tarballs into a temporary data folder and inspects what is left: the program
 * behind current, the names in the versions folder and what remains in staging. Besides the plain
 * path it covers refused packages, a reader racing thirty switches, a process killed halfway, an
 * archive made by GNU tar and an unpacked copy. Expected program texts follow the tag handed to
 * the tarball builder, so "program one" proves which release is live.
 */
#include "desktop/updates/package_install.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "desktop/updates/testing/release_tarball.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;
using namespace testing::tarball;

// Repeatable bytes in place of randomness: 11, 48, 85 and so on. As 37 is odd, all 256 values come
// up before the sequence repeats, and the counter runs on between calls, so successive draws
// differ.
class CountingRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(next_++ * 37 + 11);
    }

private:
    std::uint32_t next_ = 0;
};

// Sorted because directory order is unspecified. A folder that does not exist gives an empty list,
// so the checks for empty staging accept that as well.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh fixture. `dir` must stay declared before `layout`, which is built from
// its path.
class PackageInstall : public ::testing::Test {
protected:
    TempDir dir;
    InstallLayout layout = install_layout(dir.path() / "data");
    CountingRandom random;

    // Installs without a language source. A failure is recorded and answered with an empty path,
    // so the test goes on.
    fs::path install(std::string_view tag, std::string_view version, UnpackLimits limits = {}) {
        const fs::path tarball = dir / ("release-" + std::string(tag) + ".tar.xz");
        write_tarball(tarball, release_entries(tag));
        auto installed = install_release_tarball(layout, tarball, version, std::nullopt, random, limits);
        EXPECT_TRUE(installed) << installed.error().text;
        return installed ? *installed : fs::path();
    }
};

TEST_F(PackageInstall, InstallsIntoAVersionFolderAndSwitchesCurrent) {
    const fs::path first = install("one", "1.2.0");
    EXPECT_EQ(first.parent_path(), layout.versions());
    // The folder name is the version, a dash and a suffix, which lets one version be installed
    // twice.
    EXPECT_TRUE(first.filename().string().starts_with("1.2.0-"));
    EXPECT_EQ(read_file_text(layout.current_program()), "program one");
    EXPECT_EQ(read_file_text(layout.current() / "share/notes.txt"), "notes");
    EXPECT_TRUE(fs::exists(first / kInstallMarker));
    // The link stores a path relative to its own folder, not an absolute one.
    EXPECT_EQ(fs::read_symlink(layout.current()), fs::path("versions") / first.filename());
    // Compared exactly: the package's mode must arrive whatever umask the test runs under.
    EXPECT_TRUE(fs::status(layout.current_program()).permissions() == fs::perms(0755));
    EXPECT_TRUE(is_installed_copy(first / "plumweft-app", layout));

    // The running copy's language hint goes along into the next version.
    write_file_text(first / kLanguageHintFile, "zh-TW\n");
    const fs::path tarball = dir / "two.tar.xz";
    write_tarball(tarball, release_entries("two"));
    // The first version's folder is passed as the running copy, so its hint is the one expected
    // below.
    const fs::path second = *install_release_tarball(layout, tarball, "1.3.0", first, random);
    EXPECT_EQ(read_file_text(second / kLanguageHintFile), "zh-TW\n");
    EXPECT_EQ(read_file_text(layout.current_program()), "program two");

    // Current and previous stay; older ones go.
    const fs::path third = install("three", "1.4.0");
    // Three installs leave two folders: the first was neither current nor previous at the last
    // switch.
    EXPECT_EQ(names_in(layout.versions()),
              (std::vector<std::string>{second.filename().string(), third.filename().string()}));
    EXPECT_TRUE(names_in(layout.staging()).empty());
}

TEST_F(PackageInstall, RefusedPackagesLeaveNothingBehind) {
    const fs::path old = install("old", "1.2.0");
    // The bad entry comes after a valid release, so good files are already unpacked when the
    // refusal happens and the cleanup has something to remove.
    auto with = [](Entry extra) {
        auto entries = release_entries("x");
        entries.push_back(std::move(extra));
        return entries;
    };
    std::vector<Entry> many = release_entries("x");
    // With the release's own entries this passes the default limit of 10000 whatever their number.
    for (int i = 0; i < 10001; ++i) many.push_back(file("f" + std::to_string(i), ""));
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* error;
    };
    // Most cases are stopped by the entry checks during the unpack. The last two unpack without
    // error and fail only when `install_release_folder` looks for the required programs, the final
    // one because a folder has the program's name.
    const Case cases[] = {
        {"dot-dot", with(file("../outside", "x")), "install: path leaves the package"},
        {"inner dot-dot", with(file("share/../../outside", "x")), "install: path leaves the package"},
        {"absolute", with(file("/tmp/pw-absolute", "x")), "install: absolute path in the package"},
        {"outward symlink", with(symlink_to("link", "/etc")), "install: symbolic link in the package"},
        {"device", with(special("dev", AE_IFCHR)), "install: special file in the package"},
        {"fifo", with(special("fifo", AE_IFIFO)), "install: special file in the package"},
        {"hard link", with(hard_link_to("again", "plumweft")), "install: hard link in the package"},
        {"setuid", with(file("su", "x", 04755)), "install: setuid or setgid file in the package"},
        {"setgid", with(file("sg", "x", 02755)), "install: setuid or setgid file in the package"},
        {"10001 entries", many, "install: too many entries in the package"},
        {"missing program", {file("plumweft", "x", 0755)}, "install: the package lacks plumweft-app"},
        {"program is a folder", {file("plumweft", "x", 0755), folder("plumweft-app")},
         "install: the package lacks plumweft-app"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tarball = dir / "bad.tar.xz";
        write_tarball(tarball, c.entries);
        auto installed = install_release_tarball(layout, tarball, "1.3.0", std::nullopt, random);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, c.error);
        // Checked after each case, since all of them share one layout and a leftover would blur
        // the next.
        EXPECT_EQ(names_in(layout.versions()), std::vector<std::string>{old.filename().string()});
        EXPECT_TRUE(names_in(layout.staging()).empty());
        EXPECT_EQ(read_file_text(layout.current_program()), "program old");
    }
    EXPECT_FALSE(fs::exists(dir.path() / "outside"));
    EXPECT_FALSE(fs::exists("/tmp/pw-absolute"));

    // The default limit is 1 GiB, and the second size is a single byte above it. The size in the
    // header decides, so the refusal comes before any data of that entry is written.
    for (std::uint64_t size : {std::uint64_t(2) << 30, (std::uint64_t(1) << 30) + 1}) {
        const fs::path tarball = dir / "huge.tar.xz";
        write_tarball_announcing(tarball, size);
        auto installed = install_release_tarball(layout, tarball, "1.3.0", std::nullopt, random);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().text, "install: the package is too large");
        EXPECT_TRUE(names_in(layout.staging()).empty());
    }
    // Small entries that add up past the bound.
    const fs::path tarball = dir / "sum.tar.xz";
    write_tarball(tarball, release_entries("sum"));
    // Allows 100 entries but 20 bytes in all. "program sum" alone takes 11 of them, so it is the
    // running total that has to trip the limit.
    EXPECT_EQ(install_release_tarball(layout, tarball, "1.3.0", std::nullopt, random, UnpackLimits{100, 20})
                  .error()
                  .text,
              "install: the package is too large");

    const fs::path garbage = dir / "garbage.tar.xz";
    write_file_text(garbage, "not an archive at all");
    // The text is left open, as either opening the file or reading its first header may be what
    // fails.
    EXPECT_FALSE(install_release_tarball(layout, garbage, "1.3.0", std::nullopt, random));
    EXPECT_EQ(names_in(layout.versions()), std::vector<std::string>{old.filename().string()});
}

TEST_F(PackageInstall, AReaderOfCurrentSeesOldOrNewOnly) {
    // Something has to be current before the reader starts, or its first reads would count as
    // missing.
    install("a", "1.2.0");
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0}, reads{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string text = read_file_text(layout.current_program());
            // Any text without the prefix counts, be it empty or cut off.
            if (!text.starts_with("program ")) ++missing;
            ++reads;
        }
    });
    // Versions 1.3.0 to 1.32.0. The tags alternate starting with "b", so every switch changes the
    // program's text.
    for (int i = 0; i < 30; ++i) install(i % 2 ? "a" : "b", "1." + std::to_string(3 + i) + ".0");
    stop = true;
    reader.join();
    // Without a single read, the zero below would prove nothing.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(missing.load(), 0);
}

TEST_F(PackageInstall, KilledMidUnpackLeavesTheOldCopyAndTheNextTryCleansUp) {
    const fs::path old = install("old", "1.2.0");
    // Enough files that the unpack takes a while.
    std::vector<Entry> entries = release_entries("big");
    std::string block(256 * 1024, 'x');
    // 400 files of 256 KiB make 100 MiB, well inside both default limits, so only the kill can end
    // this install early.
    for (int i = 0; i < 400; ++i) {
        block[size_t(i)] = char('a' + i % 26);
        entries.push_back(file("share/f" + std::to_string(i), block));
    }
    const fs::path tarball = dir / "big.tar.xz";
    write_tarball(tarball, entries);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through `_exit`, so it runs neither the rest of the test nor the destructor
    // of `dir`, which would delete the folder the parent still uses.
    if (child == 0) {
        CountingRandom own;
        auto installed = install_release_tarball(layout, tarball, "1.3.0", std::nullopt, own);
        _exit(installed ? 0 : 1);
    }
    // Killed once some of the files are on disk.
    const auto deadline = std::chrono::steady_clock::now() + testing::scaled(std::chrono::seconds(30));
    bool unpacking = false;
    // The staging folder's name is not known here, so each one is tried. Once f20 exists most of
    // the 400 files are still to come, which leaves time for the kill; the deadline ends the wait
    // if the child never gets there.
    while (!unpacking && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : names_in(layout.staging())) {
            if (fs::exists(layout.staging() / name / "release/share/f20")) unpacking = true;
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Asserted only after the kill and the wait, so a failing test leaves no child running.
    ASSERT_TRUE(unpacking) << "the child never got into the unpack";
    // A child that had finished by itself would have exited normally, and the checks below would
    // say nothing about an interrupted install.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished before it was killed";

    EXPECT_EQ(names_in(layout.versions()), std::vector<std::string>{old.filename().string()});
    EXPECT_EQ(read_file_text(layout.current_program()), "program old");
    // SIGKILL lets no cleanup run. The remains have to be there, or the empty staging after the
    // next install would prove nothing.
    EXPECT_FALSE(names_in(layout.staging()).empty());

    // The next install clears old staging before it makes its own, and removes that one at the
    // end.
    install("next", "1.3.0");
    EXPECT_TRUE(names_in(layout.staging()).empty());
    EXPECT_EQ(read_file_text(layout.current_program()), "program next");
}

// The form scripts/package writes, made by GNU tar with its flags.
TEST_F(PackageInstall, InstallsATarballMadeByGnuTar) {
    const fs::path stage = dir / "stage";
    fs::create_directories(stage);
    write_file_text(stage / "plumweft", "launcher tar");
    write_file_text(stage / "plumweft-app", "program tar");
    // Only the app's mode is set here, since the install asks of the launcher just that it is a
    // regular file.
    fs::permissions(stage / "plumweft-app", fs::perms(0755));
    const fs::path tarball = dir / "made-by-tar.tar.xz";
    // Owner and group 0 are recorded in the archive, yet the install has to work for an ordinary
    // user, because the unpack puts its own ids in their place. The quotes keep the shell from
    // splitting the paths.
    const std::string command = "tar --sort=name --owner=0 --group=0 --numeric-owner --format=pax -C '" +
                                stage.string() + "' -cJf '" + tarball.string() + "' plumweft plumweft-app";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto installed = install_release_tarball(layout, tarball, "1.2.0", std::nullopt, random);
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(read_file_text(layout.current_program()), "program tar");
    // Asks for the owner's execute bit alone, not for an exact mode as with the built tarballs.
    EXPECT_TRUE((fs::status(layout.current_program()).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

TEST_F(PackageInstall, AnUnpackedCopyInstallsWithItsLanguage) {
    const fs::path portable = dir / "portable";
    fs::create_directories(portable / "share");
    write_file_text(portable / "plumweft", "launcher p");
    write_file_text(portable / "plumweft-app", "program p");
    write_file_text(portable / "share/notes.txt", "notes");
    // Differs from the language asked for below, so the check can tell which of the two won.
    write_file_text(portable / kLanguageHintFile, "en");
    // Points outside the folder; the copy must neither follow the link nor recreate it.
    fs::create_symlink("/etc/passwd", portable / "stray-link");

    const fs::path installed = *install_unpacked_copy(layout, portable, "1.1.2", std::string("zh-TW"), random);
    EXPECT_EQ(read_file_text(layout.current_program()), "program p");
    EXPECT_EQ(read_file_text(installed / kLanguageHintFile), "zh-TW");
    // `symlink_status` looks at the link itself, so a copied link would be noticed even if its
    // target were missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed / "stray-link")));
    EXPECT_TRUE(is_installed_copy(installed / "plumweft-app", layout));
    EXPECT_FALSE(is_installed_copy(portable / "plumweft-app", layout));
    // The folder it came from stays.
    EXPECT_TRUE(fs::exists(portable / "plumweft-app"));

    // Without a language the copy's own hint goes along.
    const fs::path again = *install_unpacked_copy(layout, portable, "1.1.2", std::nullopt, random);
    EXPECT_EQ(read_file_text(again / kLanguageHintFile), "en");
}

TEST_F(PackageInstall, AnInstalledCopyNeedsTheMarkerAndTheLayout) {
    const fs::path installed = install("m", "1.2.0");
    EXPECT_TRUE(is_installed_copy(installed / "plumweft-app", layout));
    // Reached through the link, the path is not the version folder itself.
    EXPECT_FALSE(is_installed_copy(layout.current_program(), layout));
    // The path stays as it was, so the missing marker alone must change the answer.
    fs::remove(installed / kInstallMarker);
    EXPECT_FALSE(is_installed_copy(installed / "plumweft-app", layout));
    // The same shape elsewhere does not count.
    const fs::path lookalike = dir / "other/app/versions/1.2.0-x";
    fs::create_directories(lookalike);
    // Marker and folder shape are both right, which leaves the data folder above them as the only
    // difference.
    write_file_text(lookalike / kInstallMarker, "1");
    EXPECT_FALSE(is_installed_copy(lookalike / "plumweft-app", layout));
}

}  // namespace
}  // namespace pw
