#pragma once
// The three import commands: import_files (chosen files, copied file to
// file), import_bytes (one dropped or pasted file as the request body) and
// import_rgba (a clipboard bitmap, stored as PNG). Each resolves the media
// folder of its scope once, before the work; the work re-checks the scope
// before it touches the folder and again afterwards, when a failed check
// replaces the answer and the stored files stay behind, unreferenced.

#include <filesystem>
#include <functional>
#include <memory>

#include "assets/media_files.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/clock.h"
#include "core/result.h"

namespace pw {

class PictureVersionQueue;

inline constexpr std::uint64_t kMaxRgbaPixels = 32'000'000;
inline constexpr std::size_t kMaxRgbaBodyBytes = 128'000'000;

namespace media_message {
inline constexpr std::string_view kBadBitmapSize = "剪贴板图片尺寸无效或超过 3200 万像素，请改用文件导入";
inline constexpr std::string_view kEncodeFailed = "图片编码失败：";
inline constexpr std::string_view kPastedPicturePrefix = "粘贴图片-";
}  // namespace media_message

// The media folder of a cloud-mode scope, read from the account store the
// scope carries: its data folder joined with "assets", its error text, or
// "cloud_storage_failed" for a poisoned lock. Given by the account store's
// owner.
using AccountMediaFolder = std::function<Result<std::filesystem::path>(const AccountStore&)>;

// The folder is neither created nor tested here. A cloud-mode scope without
// an account store (or without a way to read it) fails with
// "cloud_storage_failed": its media must never land in the local folder.
Result<std::filesystem::path> resolve_media_folder(const AppState& app, const WorkspaceScope& scope,
                                                   const AccountMediaFolder& account_media_folder);

// The store half of import_bytes and import_remote_image: the scope checked,
// the bytes stored under the name (its last component), the scope checked
// again; the ImportedAsset as JSON. `stored` sees the asset once it is on disk
// (the import queues its scaled picture versions there).
using StoredAssetHook = std::function<void(const ImportedAsset&)>;
Result<CommandOutput> run_store_bytes_task(const CapturedScope& captured, const std::filesystem::path& folder,
                                           std::string_view name, std::string_view bytes, const MediaIo& io,
                                           const StoredAssetHook& stored = {});

// The clipboard's files imported between the two scope checks; the answer is
// {"assets": [...], "skipped": n}.
Result<ClipboardImport> run_import_clipboard_files_task(std::span<const std::string> paths,
                                                        const std::filesystem::path& folder,
                                                        const CapturedScope& captured, const MediaIo& io = {});

// "粘贴图片-" + the UTC time as %Y%m%d-%H%M%S + ".png".
std::string pasted_picture_name(std::int64_t unix_seconds);

struct MediaCommandOptions {
    MediaIo io;
    std::shared_ptr<const Clock> clock;  // names pasted pictures; the system clock when empty
    AccountMediaFolder account_media_folder;
    // Shared with the other commands that bring pictures in, so at most its
    // few workers decode at once; one of its own when empty.
    std::shared_ptr<PictureVersionQueue> versions;
};

void add_media_commands(Dispatcher& dispatcher, MediaCommandOptions options = {});

}  // namespace pw
