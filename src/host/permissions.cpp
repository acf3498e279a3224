/*
 * Answers whether a window may run a host operation by looking the name up in a constant table and
 * comparing the window's label with the scope found there. check_permission does the lookup
 * through find_rule, and permission_refusal_text turns its outcome into the message for the page.
 * An operation has three possible fates: absent from the table, present but closed to this window,
 * or allowed. The two remaining helpers never consult the table and judge a string by its form
 * alone. Nothing here changes at run time, so calls need no order or locking.
 */
#include "host/permissions.h"

#include <algorithm>
#include <array>
#include <string>

namespace pw {
namespace {

using enum WindowScope;

// Kept sorted by name so a lookup is a binary search; a test checks the order.
constexpr std::array kRules = std::to_array<HostOperationRule>({
    {"app.bundle_type", Both},
    {"app.framework_version", Both},
    {"app.identifier", Both},
    {"app.listen", Both},
    {"app.name", Both},
    {"app.remove_listener", Both},
    {"app.supports_multiple_windows", Both},
    {"app.version", Both},
    {"autostart.disable", Nobody},
    {"autostart.enable", Nobody},
    {"autostart.is_enabled", Nobody},
    {"clipboard.read_image", MainOnly},
    {"clipboard.read_text", MainOnly},
    {"clipboard.write_html", Nobody},
    {"clipboard.write_image", Nobody},
    {"clipboard.write_text", MainOnly},
    {"deep_link.get_current", Nobody},
    {"deep_link.is_registered", Nobody},
    {"deep_link.register", Nobody},
    {"deep_link.unregister", Nobody},
    {"dialog.ask", Nobody},
    {"dialog.confirm", Nobody},
    {"dialog.message", MainOnly},
    {"dialog.open", MainOnly},
    {"dialog.save", MainOnly},
    {"event.emit", Both},
    {"event.emit_to", Both},
    {"event.listen", Both},
    {"event.unlisten", Both},
    {"image.from_bytes", Both},
    {"image.from_path", Both},
    {"image.new", Both},
    {"image.rgba", Both},
    {"image.size", Both},
    {"menu.append", Both},
    {"menu.create_default", Both},
    {"menu.get", Both},
    {"menu.insert", Both},
    {"menu.is_checked", Both},
    {"menu.is_enabled", Both},
    {"menu.items", Both},
    {"menu.new", Both},
    {"menu.popup", Both},
    {"menu.prepend", Both},
    {"menu.remove", Both},
    {"menu.remove_at", Both},
    {"menu.set_accelerator", Both},
    {"menu.set_as_app_menu", Both},
    {"menu.set_as_help_menu_for_nsapp", Both},
    {"menu.set_as_window_menu", Both},
    {"menu.set_as_windows_menu_for_nsapp", Both},
    {"menu.set_checked", Both},
    {"menu.set_enabled", Both},
    {"menu.set_icon", Both},
    {"menu.set_text", Both},
    {"menu.text", Both},
    {"opener.open_path", Nobody},
    {"opener.open_url", MainOnly},
    {"opener.reveal_item_in_dir", MainOnly},
    {"path.basename", Both},
    {"path.dirname", Both},
    {"path.extname", Both},
    {"path.is_absolute", Both},
    {"path.join", Both},
    {"path.normalize", Both},
    {"path.resolve", Both},
    {"path.resolve_directory", Both},
    {"process.exit", Nobody},
    {"process.restart", MainOnly},
    {"resources.close", Both},
    {"tray.get_by_id", Both},
    {"tray.new", Both},
    {"tray.remove_by_id", Both},
    {"tray.set_icon", Both},
    {"tray.set_icon_as_template", Both},
    {"tray.set_menu", Both},
    {"tray.set_show_menu_on_left_click", Both},
    {"tray.set_temp_dir_path", Both},
    {"tray.set_title", Both},
    {"tray.set_tooltip", Both},
    {"tray.set_visible", Both},
    {"updater.check", MainOnly},
    {"updater.download", MainOnly},
    {"updater.download_and_install", Nobody},
    {"updater.install", MainOnly},
    {"webview.create_webview", Nobody},
    {"webview.create_webview_window", Nobody},
    {"webview.get_all_webviews", Both},
    {"webview.internal_toggle_devtools", Both},
    {"webview.set_webview_focus", Nobody},
    {"webview.set_webview_position", Nobody},
    {"webview.set_webview_size", Nobody},
    {"webview.webview_position", Both},
    {"webview.webview_size", Both},
    {"window.activity_name", Both},
    {"window.available_monitors", Both},
    {"window.center", Nobody},
    {"window.close", MainOnly},
    {"window.create", Nobody},
    {"window.current_monitor", Both},
    {"window.cursor_position", Both},
    {"window.destroy", MainOnly},
    {"window.get_all_windows", Both},
    {"window.hide", MainOnly},
    {"window.inner_position", Both},
    {"window.inner_size", Both},
    {"window.internal_toggle_maximize", Both},
    {"window.is_always_on_top", Both},
    {"window.is_closable", Both},
    {"window.is_decorated", Both},
    {"window.is_enabled", Both},
    {"window.is_focused", Both},
    {"window.is_fullscreen", Both},
    {"window.is_maximizable", Both},
    {"window.is_maximized", Both},
    {"window.is_minimizable", Both},
    {"window.is_minimized", Both},
    {"window.is_resizable", Both},
    {"window.is_visible", Both},
    {"window.maximize", Nobody},
    {"window.minimize", MainOnly},
    {"window.monitor_from_point", Both},
    {"window.outer_position", Both},
    {"window.outer_size", Both},
    {"window.primary_monitor", Both},
    {"window.scale_factor", Both},
    {"window.scene_identifier", Both},
    {"window.set_always_on_top", MainOnly},
    {"window.set_focus", Nobody},
    {"window.set_fullscreen", Nobody},
    {"window.set_position", Nobody},
    {"window.set_size", Nobody},
    {"window.set_title", MainOnly},
    {"window.show", Nobody},
    {"window.start_dragging", Both},
    {"window.theme", Both},
    {"window.title", Both},
    {"window.toggle_maximize", MainOnly},
    {"window.unmaximize", Nobody},
    {"window_state.filename", MainOnly},
    {"window_state.restore_state", MainOnly},
    {"window_state.save_window_state", MainOnly},
});

// Returns the rule with exactly this name, or null. The search stops at the first entry that is
// not less than the name, which need not be a match: "window.teleport" stops at "window.theme".
const HostOperationRule* find_rule(std::string_view name) {
    // The search relies on the table's order; an entry out of place could be missed, and its
    // operation would then be reported as not found.
    auto it = std::lower_bound(kRules.begin(), kRules.end(), name,
                               [](const HostOperationRule& r, std::string_view n) { return r.name < n; });
    // The end has to be tested first, since a name that sorts after the whole table leaves no
    // entry to read.
    if (it == kRules.end() || it->name != name) return nullptr;
    // The pointer refers to the static table, so it stays valid for the life of the program.
    return &*it;
}

}  // namespace

// The span views the table itself without copying it, and callers can only read through it.
std::span<const HostOperationRule> host_operation_rules() { return kRules; }

// Label and operation are compared exactly, including case, so "Main" is not the main window and
// "window.hide " with a trailing space is not in the table.
PermissionOutcome check_permission(std::string_view window_label, std::string_view operation) {
    const HostOperationRule* rule = find_rule(operation);
    // Decided before the label is looked at, so an unknown name gives NotFound for whichever
    // window asks.
    if (!rule) return PermissionOutcome::NotFound;
    switch (rule->scope) {
        case Both:
            // Both means these two labels and not every window; a third label such as "settings"
            // falls through to the refusal.
            if (window_label == "main" || window_label == "collector") return PermissionOutcome::Allowed;
            break;
        case MainOnly:
            if (window_label == "main") return PermissionOutcome::Allowed;
            break;
        // Keeps the operation in the table so that it is reported as not allowed, where leaving
        // the entry out would report it as not found.
        case Nobody:
            break;
    }
    // Refusal is the common way out of the switch: a case has to return Allowed itself, or the
    // call is denied.
    return PermissionOutcome::NotAllowed;
}

// Meant for a refusal: any outcome other than NotFound gets the ACL wording. The operation name is
// inserted as it was given.
std::string permission_refusal_text(PermissionOutcome outcome, std::string_view operation) {
    std::string text = "Command ";
    text += operation;
    text += outcome == PermissionOutcome::NotFound ? " not found" : " not allowed by ACL";
    return text;
}

// Looks only for a dot, not at the table: "window.teleport" counts as a host operation although
// check_permission does not find it. A program command must therefore not have a dot in its name.
bool is_host_operation_name(std::string_view name) { return name.find('.') != std::string_view::npos; }

bool opener_url_in_scope(std::string_view url) {
    for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
        if (url.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace pw
