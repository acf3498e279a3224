/*
 * Registers two dispatcher tasks that bring a canvas in from a package file and write one out.
 * Each handler resolves the media folder for the scope captured with its task, then lets
 * `between_scope_checks` run the work between two checks of that scope. Both handlers share one
 * constant copy of the options.
 */
#include "assets/package_commands.h"

#include <memory>
#include <utility>

namespace pw {
namespace {

namespace fs = std::filesystem;

// The session lock is released at once each time, so none is held while
// the package is read or written.
template <class Work>
Result<CommandOutput> between_scope_checks(const CapturedScope& captured, Work&& work) {
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    // Held back until the second check has passed; a failure in the work itself returns here and
    // skips that check.
    CommandOutput answer = TRY(work());
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    return answer;
}

TaskHandler import_project_handler(std::shared_ptr<const PackageCommandOptions> options) {
    return [options](TaskContext& task) -> Result<CommandOutput> {
        const CapturedScope& captured = *task.scope;
        const fs::path media = TRY(resolve_media_folder(task.app, captured.scope, options->account_media_folder));
        // Capturing by reference is enough, since the work runs before the handler returns.
        return between_scope_checks(captured, [&]() -> Result<CommandOutput> {
            return TRY(read_canvas_package(task.args.text("path"), media, options->io));
        });
    };
}

TaskHandler export_project_handler(std::shared_ptr<const PackageCommandOptions> options) {
    return [options](TaskContext& task) -> Result<CommandOutput> {
        const CapturedScope& captured = *task.scope;
        const fs::path media = TRY(resolve_media_folder(task.app, captured.scope, options->account_media_folder));
        return between_scope_checks(captured, [&]() -> Result<CommandOutput> {
            TRY(run_export_project_task(task.args.json("project"), task.args.text("path"), media, options->io));
            // The export has nothing to tell beyond success, so it answers JSON null.
            return Json(nullptr);
        });
    };
}

}  // namespace

void add_package_commands(Dispatcher& dispatcher, PackageCommandOptions options) {
    // Shared ownership keeps the options alive for as long as either handler exists.
    auto shared = std::make_shared<const PackageCommandOptions>(std::move(options));
    dispatcher.add_task("import_project", import_project_handler(shared));
    dispatcher.add_task("export_project", export_project_handler(shared));
}

}  // namespace pw
