/*
 * Checks the written entries against GIO, a real reader of the format, and the key lookup against
 * a small sample text. For the Exec tests a recorder program is placed at an awkward path, an
 * entry for it is written and launched, and the arguments the recorder received are compared with
 * those intended. Quoting errors thus show up as a wrong argument list or a failed launch. Text
 * the format cannot carry is tested on exec_argument directly.
 */
#include "desktop/desktop_entry.h"

#include <gio/gdesktopappinfo.h>

#include <gtest/gtest.h>

#include "desktop/testing/argv_recorder.h"
#include "desktop/url_scheme.h"
#include "desktop/xdg_autostart.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::ArgvRecorder;
using testing::TempDir;
using testing::write_file_text;

// Starts a desktop file the way the desktop does, with GIO; an empty list of
// links starts it without any.
bool launch_with_gio(const fs::path& desktop_file, const std::vector<std::string>& links) {
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(desktop_file.c_str());
    if (info == nullptr) return false;
    GList* uris = nullptr;
    // The list borrows the strings' memory, so `links` must outlive the launch; g_list_free below
    // frees only the nodes. The cast is needed because GList stores plain void pointers.
    for (const std::string& link : links) uris = g_list_append(uris, const_cast<char*>(link.c_str()));
    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
    // Reports GIO's own message here, as the caller only sees false.
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_list_free(uris);
    g_object_unref(info);
    return launched;
}

// Program folders a person may well have; each must come back from the
// launcher as exactly the path that was written.
const char* const kAwkwardFolders[] = {
    "plain",
    "with space",
    "double\"quote",
    "single'quote",
    "dollar$HOME",
    "back\\slash",
    "back`tick`",
    "semi;colon & amp | pipe",
    "tilde~ hash# (paren) *star? <lt>",
    "画布 素材",
    "four\\\\backslashes",
};

TEST(DesktopEntryExec, LaunchersGetBackThePathAndTheLinkExactly) {
    const std::string link = "plumweft://open?canvas=abc-1";
    for (const char* folder : kAwkwardFolders) {
        SCOPED_TRACE(folder);
        // A new folder on each round keeps one round's recorded arguments from passing for the
        // next one's.
        TempDir dir;
        ArgvRecorder program(dir / folder / "plumweft", dir / "argv");
        auto entry = url_scheme_entry("com.brolt.reference", "Plumweft", program.program());
        ASSERT_TRUE(entry) << entry.error().text;
        write_file_text(dir / "scheme.desktop", *entry);

        ASSERT_TRUE(launch_with_gio(dir / "scheme.desktop", {link}));
        // Comparing the whole list catches a path split at a blank as well as a lost or extra
        // argument.
        EXPECT_EQ(program.wait(), (std::vector<std::string>{program.program(), link}));
    }
}

TEST(DesktopEntryExec, AutostartEntryStartsTheProgramInTheBackground) {
    for (const char* folder : {"plain", "with space", "quoted \"and\" $x"}) {
        SCOPED_TRACE(folder);
        TempDir dir;
        ArgvRecorder program(dir / folder / "plumweft", dir / "argv");
        auto entry = autostart_entry("Plumweft", program.program());
        ASSERT_TRUE(entry) << entry.error().text;
        write_file_text(dir / "autostart.desktop", *entry);

        // No link is passed, so the only argument after the program must be the one written into
        // the entry.
        ASSERT_TRUE(launch_with_gio(dir / "autostart.desktop", {}));
        EXPECT_EQ(program.wait(), (std::vector<std::string>{program.program(), "--background"}));
    }
}

TEST(DesktopEntryExec, RefusesTextTheFormatCannotCarry) {
    // Covers a newline, a tab, another control byte, invalid UTF-8 and DEL.
    for (std::string_view bad : {"/opt/new\nline", "/opt/tab\there", "/opt/\x01", "/opt/\xff\xfe", "/opt/del\x7f"}) {
        EXPECT_FALSE(exec_argument(bad)) << bad;
    }
    EXPECT_EQ(exec_argument(""), "\"\"");
    // GIO refuses to load an entry whose program path holds "%" at all, so
    // only the format's rule can be checked here: a literal "%" is doubled.
    EXPECT_EQ(exec_argument("/opt/50%/p"), "/opt/50%%/p");
}

TEST(DesktopEntryValue, ReadsAKeyOfOneGroupLikeAKeyFileReader) {
    // The sample sets traps: a comment that looks like the group header, the same key in another
    // group, a commented-out key, blanks and a carriage return around a value, and a line without
    // "=".
    const std::string text =
        "# [Desktop Entry]\n"
        "[Other]\n"
        "Hidden=true\n"
        "[Desktop Entry]\n"
        "Name = Plumweft \r\n"
        "#Hidden=true\n"
        "Hidden=false\n"
        "Hidden=true\n"
        "Broken line\n";
    EXPECT_EQ(desktop_entry_value(text, "Desktop Entry", "Name"), "Plumweft");
    EXPECT_EQ(desktop_entry_value(text, "Desktop Entry", "Hidden"), "true") << "the last one wins";
    EXPECT_EQ(desktop_entry_value(text, "Desktop Entry", "Exec"), std::nullopt);
    EXPECT_EQ(desktop_entry_value(text, "Missing", "Hidden"), std::nullopt);
    // Keys must match whole: HiddenX starts with Hidden but is a different key.
    EXPECT_EQ(desktop_entry_value("[Desktop Entry]\nHiddenX=true\n", "Desktop Entry", "Hidden"), std::nullopt);
}

}  // namespace
}  // namespace pw
