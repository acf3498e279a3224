/*
 * Covers the URL scheme on three levels: the list editing as pure text, the registration with
 * files in a temporary folder, and a real link opened through gio. The fixture hands
 * url_scheme_places a private environment instead of the process's own, and the gio test passes
 * that same environment on, so the user's real settings are not used. Inode numbers show whether a
 * file was left alone or written anew.
 */
#include "desktop/url_scheme.h"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "desktop/desktop_entry.h"
#include "desktop/testing/argv_recorder.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::ArgvRecorder;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

constexpr std::string_view kId = "com.brolt.reference";
constexpr std::string_view kDesktopId = "com.brolt.reference.desktop";

TEST(DefaultHandler, SetsTheSchemeAndKeepsEverythingElse) {
    const std::string ours = "x-scheme-handler/plumweft=com.brolt.reference.desktop;";
    struct Case {
        const char* what;
        std::string list;
        std::optional<std::string> expected;  // nothing: already ours, left alone
    };
    // The expected texts are complete, so a lost or reordered line fails as well. "ours first of
    // several" has blanks around "=" and a second handler and must still count as done. "group
    // missing" has the right key in the wrong group and no final newline: the result gains the
    // newline, a blank line and the new group. "group without the key" expects the key before the
    // next header, since after it the key would belong to that other group.
    const Case cases[] = {
        {"no list yet", "", "[Default Applications]\n" + ours + "\n"},
        {"already ours", "[Default Applications]\n" + ours + "\n", std::nullopt},
        {"ours first of several", "[Default Applications]\nx-scheme-handler/plumweft = com.brolt.reference.desktop;b;\n",
         std::nullopt},
        {"another program",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/plumweft=other.desktop;\n"
         "image/png=eog.desktop\n",
         "# mine\n[Default Applications]\ntext/html=firefox.desktop\n" + ours + "\nimage/png=eog.desktop\n"},
        {"ours behind another", "[Default Applications]\nx-scheme-handler/plumweft=other.desktop;com.brolt.reference.desktop;\n",
         "[Default Applications]\n" + ours + "\n"},
        {"repeated key", "[Default Applications]\nx-scheme-handler/plumweft=a.desktop\nx-scheme-handler/plumweft=b.desktop\n",
         "[Default Applications]\n" + ours + "\n"},
        {"group missing", "[Added Associations]\nx-scheme-handler/plumweft=com.brolt.reference.desktop;",
         "[Added Associations]\nx-scheme-handler/plumweft=com.brolt.reference.desktop;\n\n[Default Applications]\n" +
             ours + "\n"},
        {"group without the key before another group",
         "[Default Applications]\ntext/html=firefox.desktop\n[Added Associations]\ntext/html=firefox.desktop;\n",
         "[Default Applications]\ntext/html=firefox.desktop\n" + ours +
             "\n[Added Associations]\ntext/html=firefox.desktop;\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_default_handler(c.list, kUrlSchemeMimeType, kDesktopId), c.expected) << c.what;
    }
}

// dir_ is declared before env_ because the folder names in env_ are built from it. HOME points
// nowhere, so a lookup that ignored the XDG variables would not find a usable folder.
class UrlSchemeTest : public ::testing::Test {
protected:
    // All members are initialised before this body runs, so the lookup already sees a filled env_.
    // A name that is not in the map gives null, as getenv does for an unset variable.
    UrlSchemeTest() {
        auto places = url_scheme_places(kId, [this](const char* name) -> const char* {
            auto it = env_.find(name);
            return it == env_.end() ? nullptr : it->second.c_str();
        });
        places_ = *places;
    }

    // Uses lstat, so a link is reported as itself and not as its target. A file that is missing
    // gives 0.
    static ino_t inode_of(const fs::path& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    Result<void> register_for(const fs::path& executable) {
        return register_url_scheme(places_, kId, "Plumweft", executable);
    }

    TempDir dir_;
    std::map<std::string, std::string> env_{{"XDG_DATA_HOME", (dir_ / "data").string()},
                                            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
                                            {"HOME", "/nonexistent"}};
    UrlSchemePlaces places_;
};

// Registers repeatedly in one folder, each time changing at most one thing, and checks which of
// the two files was written.
TEST_F(UrlSchemeTest, WritesTheEntryAndTheAssociationOnceAndRewritesWhatDiffers) {
    EXPECT_EQ(places_.desktop_entry, dir_ / "data" / "applications" / "com.brolt.reference.desktop");
    EXPECT_EQ(places_.mimeapps_list, dir_ / "config" / "mimeapps.list");

    ASSERT_TRUE(register_for("/opt/plumweft/plumweft"));
    const std::string entry = read_file_text(places_.desktop_entry);
    EXPECT_EQ(desktop_entry_value(entry, "Desktop Entry", "Exec"), "/opt/plumweft/plumweft %u");
    EXPECT_EQ(desktop_entry_value(entry, "Desktop Entry", "MimeType"), "x-scheme-handler/plumweft;");
    // Taken after the first registration as the baseline: an equal number later means the file was
    // not replaced, which comparing contents could not show.
    const ino_t entry_inode = inode_of(places_.desktop_entry);
    const ino_t list_inode = inode_of(places_.mimeapps_list);

    ASSERT_TRUE(register_for("/opt/plumweft/plumweft"));
    EXPECT_EQ(inode_of(places_.desktop_entry), entry_inode) << "a correct entry is not written again";
    EXPECT_EQ(inode_of(places_.mimeapps_list), list_inode);

    // The program moved: the entry follows it; the association still holds.
    ASSERT_TRUE(register_for("/home/u/Apps/plumweft 2/plumweft"));
    EXPECT_NE(inode_of(places_.desktop_entry), entry_inode);
    // The blank in "plumweft 2" forces quotes around the path, while %u stays outside them.
    EXPECT_EQ(desktop_entry_value(read_file_text(places_.desktop_entry), "Desktop Entry", "Exec"),
              "\"/home/u/Apps/plumweft 2/plumweft\" %u");
    // The association names the entry's file, not the program's path, so a moved program leaves
    // the list untouched.
    EXPECT_EQ(inode_of(places_.mimeapps_list), list_inode);

    // Another program took the scheme: it is taken back, the rest kept.
    write_file_text(places_.mimeapps_list,
                    "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/plumweft=other.desktop\n");
    ASSERT_TRUE(register_for("/home/u/Apps/plumweft 2/plumweft"));
    // The other program's line is replaced in place and the text/html line above it stays.
    EXPECT_EQ(read_file_text(places_.mimeapps_list),
              "[Default Applications]\ntext/html=firefox.desktop\n"
              "x-scheme-handler/plumweft=com.brolt.reference.desktop;\n");
}

// A user may keep this file elsewhere and link to it. Registration must then fail and leave both
// the link and its target as they were, even though the group in the target lacks the key.
TEST_F(UrlSchemeTest, LinkedMimeappsListIsNeverReplaced) {
    fs::create_directories(dir_ / "config");
    write_file_text(dir_ / "dotfiles-mimeapps.list", "[Default Applications]\n");
    fs::create_symlink(dir_ / "dotfiles-mimeapps.list", places_.mimeapps_list);

    EXPECT_FALSE(register_for("/opt/plumweft/plumweft"));
    EXPECT_TRUE(fs::is_symlink(places_.mimeapps_list));
    EXPECT_EQ(read_file_text(dir_ / "dotfiles-mimeapps.list"), "[Default Applications]\n");
}

TEST_F(UrlSchemeTest, TheDesktopOpensALinkWithTheRegisteredProgram) {
    // The folder name "Plumweft App" contains a blank, so the quoting in the Exec line is tested
    // by a real launcher and not only by the parser.
    ArgvRecorder program(dir_ / "opt" / "Plumweft App" / "plumweft", dir_ / "argv");
    ASSERT_TRUE(register_for(program.program()));

    // gio resolves the scheme's handler from these folders alone.
    std::string command;
    // Puts the fixture's variables in front of the command, so they apply to gio alone and lead it
    // to the folders just written.
    for (const auto& [name, value] : env_) command += name + "='" + value + "' ";
    command += "XDG_DATA_DIRS=/nonexistent XDG_CONFIG_DIRS=/nonexistent gio open 'plumweft://open?canvas=abc'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Exactly two arguments: the program and the unchanged link. A path split at its blank or a
    // changed query would show here.
    EXPECT_EQ(program.wait(), (std::vector<std::string>{program.program(), "plumweft://open?canvas=abc"}));
}

}  // namespace
}  // namespace pw
