/*
 * Registers the desktop commands on the dispatcher and holds the logic behind the larger ones. The
 * handlers are thin: they read arguments, call a function or service and wrap the answer as JSON,
 * with null where there is nothing to tell. They share one DesktopServices object, which lives as
 * long as a handler holds it. Failures travel as Result values, and TRY passes them on to the
 * caller.
 */
#include "desktop/desktop_commands.h"

#include <system_error>
#include <utility>

#include "desktop/collector/collector_commands.h"
#include "desktop/install_language.h"
#include "desktop/marker_files.h"
#include "desktop/updates/install_layout.h"

namespace pw {
namespace {

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string desktop_channel(std::string_view identifier) {
    // The bare text ".test" counts as well, being exactly 5 characters long; ".Test" does not,
    // since case matters.
    return identifier.size() >= 5 && identifier.ends_with(".test") ? "test" : "stable";
}

bool desktop_portable(const std::optional<std::filesystem::path>& executable,
                      const Result<std::filesystem::path>& data_folder) {
    // An unknown executable or data folder answers false, so portable is claimed only when the
    // layout could really be compared.
    if (!executable || !executable->has_parent_path() || !data_folder) return false;
    return !is_installed_copy(*executable, install_layout(*data_folder));
}

// Without a value this only reads the setting. The data folder comes as a function because it is
// needed only after a change has succeeded.
Result<bool> desktop_autostart(Autostart& autostart, const std::function<Result<std::filesystem::path>()>& data_folder,
                               std::optional<bool> enabled) {
    if (enabled) {
        // The first failing step answers; the setting stays changed.
        Result<void> done = *enabled ? autostart.enable() : autostart.disable();
        // Each step runs only if the one before it succeeded: the folder must exist before the
        // markers go in, and the second marker is not written when the first fails.
        if (done) done = data_folder().and_then([](const std::filesystem::path& folder) {
            return create_folder_with_parents(folder)
                .and_then([&] { return write_marker_file(folder / kStartupInitializedMarker); })
                .and_then([&] { return write_marker_file(folder / kStartupBackgroundMarker); });
        });
        if (!done) return fail(done.error());
    }
    // Asks the system again instead of repeating the requested value, so the caller learns what is
    // really set.
    return autostart.is_enabled();
}

Result<void> desktop_reopen_after_update(const std::function<Result<std::filesystem::path>()>& data_folder,
                                         bool pending) {
    const std::filesystem::path folder = TRY(data_folder());
    // Clearing does not create the folder first; only writing the marker needs it.
    if (!pending) return remove_marker_file(folder / kReopenAfterUpdateMarker);
    return create_folder_with_parents(folder).and_then(
        [&] { return write_marker_file(folder / kReopenAfterUpdateMarker); });
}

Result<std::string> cloud_device_hint(const AppState& app) {
    if (!app.data_context) return fail(app.data_context.error());
    // At most the first 8 characters; substr from 0 accepts a shorter id and gives all of it.
    return (*app.data_context)->device_id().substr(0, 8);
}

std::optional<std::filesystem::path> current_executable_path() {
    std::error_code error;
    // On Linux this link names the running program's file, however it was started. The error_code
    // form reports a failure instead of throwing.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

void add_desktop_commands(Dispatcher& dispatcher, DesktopServices services) {
    // Has to come before the move below, which empties services.
    if (services.collector) add_collector_commands(dispatcher, services.collector);
    // The handlers are called after this function has returned, so they hold the services together
    // through a shared pointer.
    auto shared = std::make_shared<DesktopServices>(std::move(services));
    // The handler below keeps a reference to this object, not a copy, so it must outlive the
    // registered command.
    const AppState& app = dispatcher.app();

    dispatcher.add_inline("desktop_show", [shared](const InlineCall&) -> Result<CommandOutput> {
        shared->show_main_window();
        return Json(nullptr);
    });
    dispatcher.add_inline("desktop_exit", [shared](const InlineCall&) -> Result<CommandOutput> {
        shared->exit_program(0);
        return Json(nullptr);
    });
    dispatcher.add_inline("desktop_channel", [shared](const InlineCall&) -> Result<CommandOutput> {
        return Json(desktop_channel(shared->identifier));
    });
    dispatcher.add_inline("desktop_portable", [shared](const InlineCall&) -> Result<CommandOutput> {
        return Json(desktop_portable(shared->running_executable(), shared->data_folder()));
    });
    dispatcher.add_inline("get_install_language", [shared](const InlineCall&) -> Result<CommandOutput> {
        const std::optional<std::filesystem::path> executable = shared->running_executable();
        // The language lookup gets the program's folder, or nothing when the path is unknown.
        return optional_text_json(install_language(executable ? std::optional(executable->parent_path()) : std::nullopt));
    });
    dispatcher.add_inline("get_system_language", [](const InlineCall&) -> Result<CommandOutput> {
        return optional_text_json(system_language());
    });
    dispatcher.add_inline("desktop_autostart", [shared](const InlineCall& call) -> Result<CommandOutput> {
        return Json(TRY(desktop_autostart(*shared->autostart, shared->data_folder,
                                          call.args.optional_bool("enabled"))));
    });
    dispatcher.add_inline("desktop_tray_shown", [shared](const InlineCall&) -> Result<CommandOutput> {
        // The callback may be unset; that answers false instead of calling an empty function.
        return Json(shared->tray_shown && shared->tray_shown());
    });
    dispatcher.add_inline("cloud_device_hint", [&app](const InlineCall&) -> Result<CommandOutput> {
        return Json(TRY(cloud_device_hint(app)));
    });
    dispatcher.add_inline("desktop_collector_canvas", [shared](const InlineCall&) -> Result<CommandOutput> {
        // The guard stays alive until the text has been read into the JSON value; a poisoned lock
        // ends the command with that error.
        auto name = TRY(shared->collector_canvas_name->lock(kPoisonedLock));
        return Json(*name);
    });
    dispatcher.add_inline("desktop_take_open_canvas", [shared](const InlineCall&) -> Result<CommandOutput> {
        // Taking empties the slot, so asking again gives null until another link arrives.
        return optional_text_json(shared->pending_open_canvas->take());
    });
    dispatcher.add_inline("desktop_reopen_after_update", [shared](const InlineCall& call) -> Result<CommandOutput> {
        // Only success is turned into null; an error passes through map unchanged.
        return desktop_reopen_after_update(shared->data_folder, call.args.boolean("pending")).map([] {
            return CommandOutput(Json(nullptr));
        });
    });
}

}  // namespace pw
