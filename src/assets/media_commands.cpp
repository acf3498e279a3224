/*
 * Stores imported media files, request bodies and clipboard bitmaps in the folder that belongs to
 * the caller's workspace scope. The byte-body commands read their headers and body before they
 * capture a scope, so a malformed call is refused on its own terms first. The writes then run
 * between two scope checks. Each asset the three handlers store is queued for scaled versions
 * before the second check, so versions are made even when that check replaces the answer. The
 * handlers jointly own one Shared record.
 */
#include "assets/media_commands.h"

#include <ctime>
#include <string>
#include <utility>

#include "assets/binary_payload.h"
#include "assets/picture_versions.h"
#include "assets/png_encode.h"

namespace pw {
namespace {

namespace fs = std::filesystem;


// The task-side check of the scope, with the session lock released at once:
// no lock is held while media files are written.
Result<void> check_scope(const CapturedScope& captured) {
    TRY(recheck_workspace_scope(*captured.context, captured.scope));
    return {};
}

// Work on the folder between the two checks; a failed second check replaces
// the work's answer.
template <class Work>
Result<CommandOutput> between_scope_checks(const CapturedScope& captured, Work&& work) {
    // Failed work returns at once with its own error and the second check is not run, even if the
    // scope moved meanwhile.
    TRY(check_scope(captured));
    std::string answer = TRY(work());
    TRY(check_scope(captured));
    return JsonText{std::move(answer)};
}

// Ends a chain of Results: an error passes through unchanged, a stored asset becomes the JSON text
// that between_scope_checks wraps.
Result<std::string> written(Result<ImportedAsset> stored) {
    return write_imported_asset(TRY(std::move(stored)));
}

// One record per add_media_commands call. Each handler holds a shared_ptr to it, so it lives as
// long as the last of them.
struct Shared {
    MediaCommandOptions options;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<PictureVersionQueue> versions;  // after the answer, in the background
};

// Queues by id only after a successful store; a failed store is handed on untouched for written()
// to report.
Result<ImportedAsset> with_versions(Shared& shared, const fs::path& folder, Result<ImportedAsset> stored) {
    if (stored) shared.versions->add(folder, stored->id);
    return stored;
}

// What both byte-body wrappers do after their own headers and body: the
// generation header, the scope, and the media folder.
struct ByteCallScope {
    CapturedScope captured;
    fs::path folder;
};

// Called after the command's own headers and body are read, so a bad body is reported ahead of a
// bad generation. The steps depend on each other: the generation selects the scope, and the scope
// selects the folder.
Result<ByteCallScope> settle_byte_call(const TaskContext& task, const Shared& shared) {
    auto generation = TRY(read_generation_header(task.request.headers));
    CapturedScope captured = TRY(capture_workspace_scope(task.app, generation));
    fs::path folder = TRY(resolve_media_folder(task.app, captured.scope, shared.options.account_media_folder));
    return ByteCallScope{std::move(captured), std::move(folder)};
}

TaskHandler import_files_handler(std::shared_ptr<Shared> shared) {
    return [shared](TaskContext& task) -> Result<CommandOutput> {
        // The scope is already captured in the task here, unlike the byte-body commands, which
        // capture theirs from a header.
        const CapturedScope& captured = *task.scope;
        const fs::path folder =
            TRY(resolve_media_folder(task.app, captured.scope, shared->options.account_media_folder));
        return between_scope_checks(captured, [&]() -> Result<std::string> {
            // If the import fails as a whole, this returns before the loop and no versions are
            // queued for files already copied.
            auto assets = TRY(import_media_files(task.args.text_list("paths"), folder, shared->options.io));
            for (const ImportedAsset& asset : assets) shared->versions->add(folder, asset.id);
            return write_imported_assets(assets);
        });
    };
}

TaskHandler import_bytes_handler(std::shared_ptr<Shared> shared) {
    return [shared](TaskContext& task) -> Result<CommandOutput> {
        const std::string encoded = TRY(read_header_text(task.request.headers, kNameHeader));
        const std::string name = TRY(percent_decode_header(encoded));
        const BinaryBody body =
            TRY(read_binary_body(task.request.body, is_json_call(task.request), kMaxPastedMediaBytes));
        const ByteCallScope call = TRY(settle_byte_call(task, *shared));
        // The hook and the views refer to locals of this frame, which is sound because the store
        // runs to its end before the return.
        return run_store_bytes_task(call.captured, call.folder, name, body.bytes(), shared->options.io,
                                    [&](const ImportedAsset& asset) { shared->versions->add(call.folder, asset.id); });
    };
}

Result<std::string> store_bitmap(const fs::path& folder, std::uint32_t width, std::uint32_t height,
                                 std::string_view pixels, Shared& shared) {
    // 64-bit arithmetic: the product of two 32-bit sizes cannot wrap there.
    const std::uint64_t count = std::uint64_t{width} * height;
    // The order matters: the pixel cap is tested before count * 4 is computed, so that product is
    // at most 128,000,000 and cannot wrap. A 10 x 10 bitmap needs exactly 400 bytes; 399 and 401
    // are both refused.
    if (width == 0 || height == 0 || count > kMaxRgbaPixels || pixels.size() != count * 4) {
        return fail(std::string(media_message::kBadBitmapSize));
    }
    auto png = encode_rgba_png(pixels, width, height);
    if (!png) return fail(std::string(media_message::kEncodeFailed) + png.error().text);
    const std::string name = pasted_picture_name(shared.clock->unix_seconds());
    return written(with_versions(shared, folder, store_media_bytes(folder, name, *png, shared.options.io)));
}

TaskHandler import_rgba_handler(std::shared_ptr<Shared> shared) {
    return [shared](TaskContext& task) -> Result<CommandOutput> {
        const std::uint32_t width = TRY(read_dimension_header(task.request.headers, kWidthHeader));
        const std::uint32_t height = TRY(read_dimension_header(task.request.headers, kHeightHeader));
        const BinaryBody body = TRY(read_binary_body(task.request.body, is_json_call(task.request), kMaxRgbaBodyBytes));
        const ByteCallScope call = TRY(settle_byte_call(task, *shared));
        // Encoding the PNG happens inside the work too, so a scope that is already stale costs no
        // encoding.
        return between_scope_checks(call.captured,
                                    [&] { return store_bitmap(call.folder, width, height, body.bytes(), *shared); });
    };
}

}  // namespace

Result<CommandOutput> run_store_bytes_task(const CapturedScope& captured, const fs::path& folder, std::string_view name,
                                           std::string_view bytes, const MediaIo& io, const StoredAssetHook& stored) {
    return between_scope_checks(captured, [&]() -> Result<std::string> {
        ImportedAsset asset = TRY(store_media_bytes(folder, name, bytes, io));
        // The hook is optional, and an empty std::function would throw if called. It runs before
        // the second check, so it also sees assets whose answer is then replaced.
        if (stored) stored(asset);
        return write_imported_asset(asset);
    });
}

Result<ClipboardImport> run_import_clipboard_files_task(std::span<const std::string> paths, const fs::path& folder,
                                                        const CapturedScope& captured, const MediaIo& io) {
    // The two checks are written out because this returns the ClipboardImport itself, while
    // between_scope_checks can only return JSON text.
    TRY(check_scope(captured));
    ClipboardImport imported = TRY(import_clipboard_media_files(paths, folder, io));
    TRY(check_scope(captured));
    return imported;
}

Result<fs::path> resolve_media_folder(const AppState& app, const WorkspaceScope& scope,
                                      const AccountMediaFolder& account_media_folder) {
    // The store is looked at before the mode, so a scope that carries one never reaches the local
    // folder, whatever its mode says.
    if (scope.cloud_store) {
        if (!account_media_folder) return fail(std::string(kCloudStorageFailed));
        return account_media_folder(*scope.cloud_store);
    }
    if (scope.mode == WorkspaceMode::Cloud) return fail(std::string(kCloudStorageFailed));
    // This is itself a Result: an error kept there from setting up the local folder becomes the
    // answer of the import.
    return app.media_folder;
}

std::string pasted_picture_name(std::int64_t unix_seconds) {
    const auto seconds = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    // For a four-digit year the stamp is 15 characters, such as 20231114-221320, well within the
    // 32-byte buffer.
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return std::string(media_message::kPastedPicturePrefix) + std::string(stamp, length) + ".png";
}

void add_media_commands(Dispatcher& dispatcher, MediaCommandOptions options) {
    auto shared = std::make_shared<Shared>();
    // Clock and queue are taken before the options are moved below. Moved first, both pointers
    // would be null and the caller's own would be silently replaced by the defaults.
    shared->clock = options.clock ? options.clock : std::make_shared<SystemClock>();
    shared->versions = options.versions ? options.versions : std::make_shared<PictureVersionQueue>();
    shared->options = std::move(options);
    dispatcher.add_task("import_files", import_files_handler(shared));
    dispatcher.add_task("import_bytes", import_bytes_handler(shared));
    dispatcher.add_task("import_rgba", import_rgba_handler(shared));
}

}  // namespace pw
