/*
 * Runs the autostart entry against real files in a temporary folder, and the default entry path
 * against a fake environment. The fixture's callback reads executable_ each time it is called, so
 * a test can move or remove the program between two calls on the same object. Results are checked
 * both through is_enabled and by reading the written file back.
 */
#include "desktop/xdg_autostart.h"

#include <gtest/gtest.h>

#include "desktop/desktop_entry.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;
using testing::TempDir;
using testing::write_file_text;

// Gives success a text of its own, so an operation that unexpectedly succeeds shows up as a
// readable mismatch.
std::string error_of(const auto& result) { return result ? std::string("(success)") : result.error().text; }

class XdgAutostartTest : public ::testing::Test {
protected:
    // The fixture does not create config/autostart itself, so the first enable() must cope with
    // parent folders that are not there.
    fs::path entry_file() const { return dir_ / "config" / "autostart" / "com.brolt.reference.desktop"; }

    // Declared before autostart_, whose initializer calls entry_file() and so needs dir_ already
    // constructed. Members are initialized in declaration order.
    TempDir dir_;
    std::optional<fs::path> executable_ = fs::path("/opt/plumweft/plumweft");
    XdgAutostart autostart_{entry_file(), "Plumweft", [this] { return executable_; }};
};

TEST_F(XdgAutostartTest, EnableWritesTheEntryDisableRemovesIt) {
    EXPECT_EQ(autostart_entry_path("com.brolt.reference",
                                   [](const char* name) -> const char* {
                                       // Every variable but HOME is unset here, which forces the
                                       // fallback to .config below HOME.
                                       return std::string_view(name) == "HOME" ? "/home/u" : nullptr;
                                   }),
              fs::path("/home/u/.config/autostart/com.brolt.reference.desktop"));

    EXPECT_EQ(autostart_.is_enabled(), false);
    ASSERT_TRUE(autostart_.enable());
    EXPECT_EQ(desktop_entry_value(read_file_text(entry_file()), "Desktop Entry", "Exec"),
              "/opt/plumweft/plumweft --background");
    EXPECT_EQ(autostart_.is_enabled(), true);

    // Enabling again picks up where the program is now.
    executable_ = "/home/u/new place/plumweft";
    ASSERT_TRUE(autostart_.enable());
    EXPECT_EQ(desktop_entry_value(read_file_text(entry_file()), "Desktop Entry", "Exec"),
              "\"/home/u/new place/plumweft\" --background");

    ASSERT_TRUE(autostart_.disable());
    EXPECT_FALSE(fs::exists(entry_file()));
    EXPECT_EQ(autostart_.is_enabled(), false);
    EXPECT_TRUE(autostart_.disable()) << "a missing entry is not a failure";
}

TEST_F(XdgAutostartTest, EntryTheDesktopTurnedOffCountsAsOffUntilEnabledAgain) {
    for (const char* mark : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        SCOPED_TRACE(mark);
        ASSERT_TRUE(autostart_.enable());
        // The mark is appended to what enable() wrote. In the second round the X-GNOME key
        // therefore stands twice, first true and then false, and the test expects the later line
        // to count.
        write_file_text(entry_file(), read_file_text(entry_file()) + mark + "\n");
        EXPECT_EQ(autostart_.is_enabled(), false);
        ASSERT_TRUE(autostart_.enable());
        EXPECT_EQ(autostart_.is_enabled(), true);
    }
}

TEST_F(XdgAutostartTest, FailuresCarryTheirOwnText) {
    // The callback now returns nothing, so enable() has to stop before it writes. The check that
    // no file exists confirms that order.
    executable_.reset();
    EXPECT_EQ(error_of(autostart_.enable()), "the running program's path cannot be read");
    EXPECT_FALSE(fs::exists(entry_file()));

    XdgAutostart nowhere(fail("no folder for XDG_CONFIG_HOME: HOME is not an absolute path"), "Plumweft",
                         [] { return std::optional<fs::path>("/opt/p"); });
    for (const std::string& text : {error_of(nowhere.enable()), error_of(nowhere.disable()),
                                    error_of(nowhere.is_enabled())}) {
        EXPECT_EQ(text, "no folder for XDG_CONFIG_HOME: HOME is not an absolute path");
    }

    // A folder where the entry belongs cannot be read as an entry.
    fs::create_directories(entry_file());
    EXPECT_NE(error_of(autostart_.is_enabled()), "(success)");
}

}  // namespace
}  // namespace pw
