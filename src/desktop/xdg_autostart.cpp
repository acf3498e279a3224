/*
 * Turns the program's launch at login on and off by writing, deleting and inspecting one desktop
 * entry file. The entry's path arrives as a Result and is kept even when it is an error, so a
 * failed lookup surfaces from each operation and not from the constructor. The on/off state is not
 * cached: is_enabled reads the file on each call and so sees changes made by the desktop.
 */
#include "desktop/xdg_autostart.h"

#include <utility>

#include "desktop/desktop_entry.h"
#include "desktop/marker_files.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEntryGroup = "Desktop Entry";

}  // namespace

Result<fs::path> autostart_entry_path(std::string_view identifier, const GetEnv& get_env) {
    return xdg_config_home(get_env).map(
        [&](const fs::path& config) { return config / "autostart" / (std::string(identifier) + ".desktop"); });
}

Result<std::string> autostart_entry(std::string_view product_name, const fs::path& executable) {
    // A path that needs it comes back quoted, as in "/home/u/new place/plumweft" --background. An
    // error here leaves before any entry text is built.
    const std::string exec = TRY(exec_value(executable, {kBackgroundArgument}));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + std::string(product_name) + "\n"
           "Exec=" + exec + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

XdgAutostart::XdgAutostart(Result<fs::path> entry_file, std::string product_name, ExecutablePath executable)
    : entry_file_(std::move(entry_file)), product_name_(std::move(product_name)), executable_(std::move(executable)) {}

Result<void> XdgAutostart::enable() {
    const fs::path path = TRY(entry_file());
    // Asked on each call and not once at construction, so enabling again after the program has
    // moved records its present path.
    const std::optional<fs::path> executable = executable_();
    if (!executable) return fail("the running program's path cannot be read");
    return write_user_file(path, TRY(autostart_entry(product_name_, *executable)));
}

Result<void> XdgAutostart::disable() { return remove_marker_file(TRY(entry_file())); }

Result<bool> XdgAutostart::is_enabled() {
    const fs::path path = TRY(entry_file());
    const std::optional<std::string> entry = TRY(read_user_file(path));
    if (!entry) return false;
    // Either mark alone is enough to count as off. An entry without Hidden, such as the one
    // enable() writes, counts as on.
    return desktop_entry_value(*entry, kEntryGroup, "Hidden") != "true" &&
           desktop_entry_value(*entry, kEntryGroup, "X-GNOME-Autostart-enabled") != "false";
}

}  // namespace pw
