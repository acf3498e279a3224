/*
 * Registers two tasks, one that puts a selection on the clipboard and one that reads it back.
 * Copying checks its arguments, captures the workspace scope, prepares the content and only then
 * takes the locks to write it. Reading goes the other way: the content is fetched under the locks,
 * and clipboard files are imported after these are released. Slow media work on the copying side
 * runs between two scope checks, so a result is dropped if the workspace changed meanwhile.
 */
#include "clipboard/clipboard_commands.h"

#include <utility>

#include "assets/binary_payload.h"
#include "clipboard/clipboard_content.h"
#include "clipboard/clipboard_copy.h"
#include "core/base64.h"

namespace pw {
namespace {

namespace fs = std::filesystem;
namespace msg = clipboard_message;

// A blocking step that holds no lock while it works: the scope is checked
// (the session lock taken and released) before and after.
template <class Work>
auto between_scope_checks(const CapturedScope& captured, Work&& work) -> decltype(work()) {
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    auto result = TRY(work());
    // The second check is what discards finished work when the scope stopped being valid while
    // work ran; without it a stale result would be used.
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    return result;
}

// Steps that touch the clipboard hold the session lock, then the clipboard
// memory's, for the whole call; a memory of another generation is forgotten
// first, whatever the step then does.
template <class Work>
auto with_clipboard_memory(const AppState& app, const CapturedScope& captured, Work&& work) -> decltype(work(
    std::declval<ClipboardSlot&>())) {
    // Declared before slot, so it is destroyed after it: the locks are released in the reverse of
    // the order they were taken.
    SessionGuard session = TRY(recheck_workspace_scope(*captured.context, captured.scope));
    auto slot = TRY(app.clipboard->lock(msg::kPoisoned));
    // Memory kept under generation 3 is dropped when a step for generation 4 arrives, so items
    // from one workspace cannot be answered in another. Updating the number with the reset keeps
    // the slot's memory and generation in step.
    if (slot->generation != captured.scope.generation) {
        slot->memory.reset();
        slot->generation = captured.scope.generation;
    }
    // Both guards live until work returns, so work should be short and must not take either lock
    // again.
    return work(*slot);
}

Result<std::string> decoded_png(const std::string& text) {
    // The limit applies to the base64 text, before decoding, so an oversized argument costs no
    // decoding.
    if (text.size() > kMaxClipboardPngText) return fail(std::string(msg::kImageTooLarge));
    auto bytes = base64_decode(text);
    if (!bytes) return fail(std::string(kInvalidBinaryData));
    return std::move(*bytes);
}

// Held by both handlers through one shared_ptr, so the options live as long as either handler
// does.
struct Shared {
    ClipboardCommandOptions options;
};

// Builds the content for a copy without a stored asset. png is already decoded by the caller and
// is used for the "image" kind only.
Result<ClipboardWrite> write_of_arguments(TaskContext& task, const Shared& shared, const CapturedScope& captured,
                                          const std::string& kind, const std::string& png) {
    if (kind == "files") {
        const fs::path folder =
            TRY(resolve_media_folder(task.app, captured.scope, shared.options.account_media_folder));
        const Json& items = task.args.json("items");
        // Collecting the files touches the media folder, so it runs without the session lock and
        // between the two checks.
        auto paths = between_scope_checks(captured, [&]() -> Result<std::vector<std::string>> {
            TRY(prepare_clipboard_selection(items));
            return collect_copy_media_files(items, folder);
        });
        if (!paths) return fail(std::move(paths.error()));
        return files_write(*paths);
    }
    if (kind == "image") return sent_picture_write(png);
    if (kind == "text") return text_write(task.args.text("text"), task.args.text("html"));
    return ClipboardWrite{kind, {}, std::nullopt, std::nullopt, std::nullopt};  // refused by the write itself
}

TaskHandler copy_selection_handler(std::shared_ptr<Shared> shared) {
    return [shared](TaskContext& task) -> Result<CommandOutput> {
        const Json& items = task.args.json("items");
        const std::string& kind = task.args.text("kind");
        const auto asset = task.args.optional_text("asset");
        // The selection, the kind and the png are checked before the scope is captured, so a
        // malformed request fails early and leaves the clipboard as it was.
        TRY(prepare_clipboard_selection(items));
        if (asset && kind != "image") return fail(std::string(msg::kInvalidFormat));
        // An asset replaces the png argument, which is then not read. Without an asset the png is
        // decoded whatever the kind, so bad base64 refuses a text copy too.
        const std::string png = asset ? std::string() : TRY(decoded_png(task.args.text("png")));
        const CapturedScope captured = TRY(capture_workspace_scope(task.app, task.args.generation));
        ClipboardWrite write;
        if (asset) {
            const fs::path folder =
                TRY(resolve_media_folder(task.app, captured.scope, shared->options.account_media_folder));
            // The picture is decoded before the clipboard step, so the locks are not held during
            // that work.
            auto pixels = between_scope_checks(captured, [&] { return decode_stored_picture(folder, *asset); });
            if (!pixels) return fail(std::move(pixels.error()));
            write = TRY(picture_write(std::move(*pixels)));
        } else {
            write = TRY(write_of_arguments(task, *shared, captured, kind, png));
        }
        const ClipboardCalls calls{*shared->options.line, task.main_loop};
        // By now the content is complete, and only the write itself happens under the locks.
        auto written = with_clipboard_memory(task.app, captured, [&](ClipboardSlot& slot) {
            return write_clipboard(calls, slot, items, std::move(write));
        });
        if (!written) return fail(std::move(written.error()));
        return Json(nullptr);
    };
}

// Joins the JSON by hand around the text from write_imported_assets, which must be valid JSON
// since it goes in as it stands.
std::string files_answer(const ClipboardImport& imported) {
    return R"({"kind":"files","assets":)" + write_imported_assets(imported.assets) +
           ",\"skipped\":" + std::to_string(imported.skipped) + "}";
}

TaskHandler read_clipboard_selection_handler(std::shared_ptr<Shared> shared) {
    return [shared](TaskContext& task) -> Result<CommandOutput> {
        const ClipboardCalls calls{*shared->options.line, task.main_loop};
        auto read = with_clipboard_memory(task.app, *task.scope, [&](ClipboardSlot& slot) {
            // The pointer is null when nothing is remembered, as after a change of generation just
            // above.
            return read_clipboard_content(calls, slot.memory.get());
        });
        if (!read) return fail(std::move(read.error()));
        ClipboardContent content = std::move(*read);
        // Items remembered from our own copy are answered directly, with no import and no media
        // folder.
        if (auto* own = std::get_if<OwnItems>(&content)) {
            return Json{{"kind", "items"}, {"items", std::move(own->items)}};
        }
        auto* files = std::get_if<ClipboardFiles>(&content);
        // Content that is neither our own items nor files is answered with null rather than an
        // error.
        if (!files) return Json(nullptr);
        // The locks were released after the read, so the scope is captured anew, for the
        // generation the request named, before anything is written to the media folder.
        const CapturedScope captured = TRY(capture_workspace_scope(task.app, task.args.generation));
        const fs::path folder =
            TRY(resolve_media_folder(task.app, captured.scope, shared->options.account_media_folder));
        const ClipboardImport imported =
            TRY(run_import_clipboard_files_task(files->paths, folder, captured, shared->options.io));
        return JsonText{files_answer(imported)};
    };
}

}  // namespace

void add_clipboard_commands(Dispatcher& dispatcher, ClipboardCommandOptions options) {
    auto shared = std::make_shared<Shared>(Shared{std::move(options)});
    dispatcher.add_task("copy_selection", copy_selection_handler(shared));
    dispatcher.add_task("read_clipboard_selection", read_clipboard_selection_handler(shared));
}

}  // namespace pw
