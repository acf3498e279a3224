/*
 * Pins the permission table from several sides: its sort order, a sample of operations with the
 * outcome for each of the two windows, a sweep over all main-only rules, and names or labels that
 * must not match. The sample repeats expectations by hand instead of reading them from the table,
 * so a changed scope shows up as a failure. The last two tests cover the refusal wording and the
 * address prefixes the opener accepts.
 */
#include "host/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pw {
namespace {

TEST(Permissions, TableIsSortedAndUnique) {
    auto rules = host_operation_rules();
    // Looks for a neighbouring pair whose first name is not strictly less than the second. That
    // catches both a wrong order and a duplicate, because equal names are not less than each other
    // either; reaching the end means no such pair exists.
    EXPECT_TRUE(std::adjacent_find(rules.begin(), rules.end(), [](const auto& a, const auto& b) {
                    return !(a.name < b.name);
                }) == rules.end());
}

// The expected outcome of one operation, with a column for each window label.
struct Row {
    const char* operation;
    PermissionOutcome main;
    PermissionOutcome collector;
};

// Short names keep the rows below readable as a two-column table: "A, R" means allowed for main
// and refused for the collector.
constexpr auto A = PermissionOutcome::Allowed;
constexpr auto R = PermissionOutcome::NotAllowed;

// One row per line of the permission table, plus the refusals it names.
const Row kRows[] = {
    // application information, events, images, menus, paths, resources, tray, web views: both windows
    {"app.version", A, A},
    {"app.listen", A, A},
    {"event.emit_to", A, A},
    {"event.listen", A, A},
    {"image.from_bytes", A, A},
    {"image.rgba", A, A},
    {"menu.popup", A, A},
    {"menu.set_as_window_menu", A, A},
    {"path.resolve_directory", A, A},
    {"resources.close", A, A},
    {"tray.set_tooltip", A, A},
    {"webview.internal_toggle_devtools", A, A},
    // window queries: both
    {"window.is_maximized", A, A},
    {"window.cursor_position", A, A},
    {"window.scene_identifier", A, A},
    {"window.title", A, A},
    // window actions for both
    {"window.start_dragging", A, A},
    {"window.internal_toggle_maximize", A, A},
    // window actions for main only
    {"window.close", A, R},
    {"window.destroy", A, R},
    {"window.hide", A, R},
    {"window.minimize", A, R},
    {"window.set_always_on_top", A, R},
    {"window.set_title", A, R},
    {"window.toggle_maximize", A, R},
    // services for main only
    {"clipboard.read_image", A, R},
    {"clipboard.read_text", A, R},
    {"clipboard.write_text", A, R},
    {"dialog.message", A, R},
    {"dialog.open", A, R},
    {"dialog.save", A, R},
    {"opener.open_url", A, R},
    {"opener.reveal_item_in_dir", A, R},
    {"process.restart", A, R},
    {"updater.check", A, R},
    {"updater.download", A, R},
    {"updater.install", A, R},
    {"window_state.filename", A, R},
    {"window_state.restore_state", A, R},
    {"window_state.save_window_state", A, R},
    // refused for both
    {"window.set_size", R, R},
    {"window.set_position", R, R},
    {"window.set_focus", R, R},
    {"window.show", R, R},
    {"window.set_fullscreen", R, R},
    {"window.create", R, R},
    {"webview.create_webview", R, R},
    {"autostart.enable", R, R},
    {"deep_link.get_current", R, R},
    {"dialog.ask", R, R},
    {"dialog.confirm", R, R},
    {"clipboard.write_image", R, R},
    {"clipboard.write_html", R, R},
    {"updater.download_and_install", R, R},
};

// Asks for both labels on each row and names the operation on failure, so one run lists all
// mismatches.
TEST(Permissions, EveryRowForBothWindows) {
    for (const Row& row : kRows) {
        EXPECT_EQ(check_permission("main", row.operation), row.main) << row.operation;
        EXPECT_EQ(check_permission("collector", row.operation), row.collector) << row.operation;
    }
}

// Walks the live table, so a main-only operation added later is covered even if nobody gives it a
// row above.
TEST(Permissions, EveryMainOnlyOperationIsRefusedToTheCollector) {
    for (const auto& rule : host_operation_rules()) {
        if (rule.scope == WindowScope::MainOnly) {
            EXPECT_EQ(check_permission("collector", rule.name), PermissionOutcome::NotAllowed) << rule.name;
        }
    }
}

TEST(Permissions, OtherWindowsAndUnknownNames) {
    // A window the table does not name gets nothing, not even the shared rows.
    EXPECT_EQ(check_permission("settings", "window.start_dragging"), PermissionOutcome::NotAllowed);
    // The operation is open to main, so the capital letter in the label is the only reason for the
    // refusal.
    EXPECT_EQ(check_permission("Main", "window.hide"), PermissionOutcome::NotAllowed);
    EXPECT_EQ(check_permission("main", "window.teleport"), PermissionOutcome::NotFound);
    // Operation names are case-sensitive too, and a miss in the table gives NotFound even for the
    // main window.
    EXPECT_EQ(check_permission("main", "Window.hide"), PermissionOutcome::NotFound);
    // The trailing space is not trimmed before the lookup.
    EXPECT_EQ(check_permission("main", "window.hide "), PermissionOutcome::NotFound);
}

TEST(Permissions, RefusalTexts) {
    EXPECT_EQ(permission_refusal_text(PermissionOutcome::NotAllowed, "window.hide"),
              "Command window.hide not allowed by ACL");
    EXPECT_EQ(permission_refusal_text(PermissionOutcome::NotFound, "window.teleport"),
              "Command window.teleport not found");
}

TEST(Permissions, OpenerScope) {
    for (const char* url : {"https://example.org/a", "http://x", "mailto:a@b.c", "tel:+123"}) {
        EXPECT_TRUE(opener_url_in_scope(url)) << url;
    }
    // Besides foreign schemes, the list holds near misses: a single slash, upper case, a leading
    // space and the empty string. The app's own origin is out of the opener's scope as well.
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "https:/x", "HTTP://x",
                            " https://x", "", "app://localhost/"}) {
        EXPECT_FALSE(opener_url_in_scope(url)) << url;
    }
}

}  // namespace
}  // namespace pw
