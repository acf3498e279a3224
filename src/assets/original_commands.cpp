/*
 * Binds three command names to dispatcher tasks that copy or read stored media within one
 * workspace scope. Each handler finds the media folder from the captured scope, then passes its
 * file work as a lambda to between_scope_checks, so a result goes out only if the scope held on
 * both sides of the work. The handlers share one constant set of options. export_originals
 * captures its scope itself, while the other two take the one already placed in the task.
 */
#include "assets/original_commands.h"

#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>

namespace pw {
namespace {

namespace fs = std::filesystem;
namespace msg = original_message;

// The work between the task's two checks of the scope; the session lock is
// released at once each time, so none is held while files are copied.
template <class Work>
Result<CommandOutput> between_scope_checks(const CapturedScope& captured, Work&& work) {
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    // When the work fails, TRY returns its error here, so that error is the answer and the second
    // check is not reached.
    CommandOutput answer = TRY(work());
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    return answer;
}

// stat follows symbolic links, so a link to a folder passes and a dangling link does not.
bool is_folder_through_links(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> check_export_selection(const TextPairs& entries, const std::string& folder) {
    // From 1 to 10,000 entries pass. The count is tested first, so a bad selection is refused
    // without touching the disk.
    if (entries.empty() || entries.size() > kMaxExportEntries) return fail(std::string(msg::kInvalidSelection));
    if (!is_folder_through_links(folder)) return fail(std::string(msg::kFolderNotFound));
    return {};
}

TaskHandler export_asset_handler(std::shared_ptr<const OriginalCommandOptions> options) {
    // The lambda keeps its own share of the options, so they outlive the call that registered it.
    return [options](TaskContext& task) -> Result<CommandOutput> {
        const CapturedScope& captured = *task.scope;
        const fs::path media = TRY(resolve_media_folder(task.app, captured.scope, options->account_media_folder));
        return between_scope_checks(captured, [&]() -> Result<CommandOutput> {
            TRY(run_export_asset_task(media, task.args.text("id"), task.args.text("path"), options->io));
            return Json(nullptr);
        });
    };
}

// Its selection and folder are checked before the scope is taken (the
// command table leaves the scope to it).
TaskHandler export_originals_handler(std::shared_ptr<const OriginalCommandOptions> options) {
    return [options](TaskContext& task) -> Result<CommandOutput> {
        const TextPairs& entries = task.args.text_pairs("entries");
        const std::string& folder = task.args.text("folder");
        TRY(check_export_selection(entries, folder));
        const CapturedScope captured = TRY(capture_workspace_scope(task.app, task.args.generation));
        const fs::path media = TRY(resolve_media_folder(task.app, captured.scope, options->account_media_folder));
        return between_scope_checks(captured, [&]() -> Result<CommandOutput> {
            // A failed entry is recorded inside the list, so there is no TRY here and one bad
            // entry does not fail the command.
            const auto exports = run_export_originals_task(media, entries, folder, options->io);
            return JsonText{write_original_exports(exports)};
        });
    };
}

TaskHandler read_asset_bytes_handler(std::shared_ptr<const OriginalCommandOptions> options) {
    return [options](TaskContext& task) -> Result<CommandOutput> {
        const CapturedScope& captured = *task.scope;
        const fs::path media = TRY(resolve_media_folder(task.app, captured.scope, options->account_media_folder));
        return between_scope_checks(captured, [&]() -> Result<CommandOutput> {
            return RawBytes{TRY(run_read_asset_bytes_task(media, task.args.text("id")))};
        });
    };
}

}  // namespace

void add_original_commands(Dispatcher& dispatcher, OriginalCommandOptions options) {
    auto shared = std::make_shared<const OriginalCommandOptions>(std::move(options));
    dispatcher.add_task("export_asset", export_asset_handler(shared));
    dispatcher.add_task("export_originals", export_originals_handler(shared));
    dispatcher.add_task("read_asset_bytes", read_asset_bytes_handler(shared));
}

}  // namespace pw
