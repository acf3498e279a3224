#pragma once
// How media files enter a media folder: the name and size rules, the record
// every import answers, the in-memory route (a "<uuid>.pending" file renamed
// to its asset id once complete) and the file-to-file route (a batch copied
// straight to the final names and taken back whole when any step fails).
// Both flush the files and then the folder before answering: on Linux a new
// name is durable only once its folder is. A chosen file is opened once, when
// it is checked, and only that open file is copied, and no more of it than
// was checked: a path that is swapped, or a file that grows or shrinks, in
// between fails the batch instead of copying something nobody chose.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.h"
#include "core/result.h"
#include "storage/media_table.h"

namespace pw {

inline constexpr std::uint64_t kMaxMediaBytes = 8ULL << 30;        // one file, any route
inline constexpr std::uint64_t kMaxPastedMediaBytes = 128ULL << 20;  // in memory
inline constexpr std::size_t kMaxImportBatch = 500;
inline constexpr std::size_t kMaxMediaNameBytes = 1000;

namespace media_message {
inline constexpr std::string_view kInvalidName = "文件名称无效";
inline constexpr std::string_view kNameTooLong = "文件名称太长";
inline constexpr std::string_view kEmptyFile = "无法导入空文件";
inline constexpr std::string_view kFileTooLarge = "单个素材不能超过 8 GB";
inline constexpr std::string_view kPastedTooLarge = "粘贴素材超过 128 MB，请改用导入文件";
inline constexpr std::string_view kUnsupported = "不支持的素材格式：";
inline constexpr std::string_view kCannotReadAsset = "无法读取素材：";
inline constexpr std::string_view kCannotCreate = "无法创建素材：";
inline constexpr std::string_view kCannotSave = "无法保存素材：";
inline constexpr std::string_view kCannotFinish = "无法完成素材保存：";
inline constexpr std::string_view kBatchSize = "一次请选择 1 至 500 个文件";
inline constexpr std::string_view kCannotReadSource = "无法读取 ";
inline constexpr std::string_view kNotAFile = "请选择文件：";
inline constexpr std::string_view kCannotCopy = "无法复制素材 ";
inline constexpr std::string_view kCannotWrite = "无法写入素材：";
inline constexpr std::string_view kSourceSeparator = "：";
}  // namespace media_message

struct ImportedAsset {
    std::string id;
    std::string name;
    std::string mime;
    std::uint64_t size = 0;
    std::optional<std::uint32_t> width;  // pictures whose header was read
    std::optional<std::uint32_t> height;

    bool operator==(const ImportedAsset&) const = default;
};

// The keys in the order "id", "name", "mime", "size", "width", "height";
// width and height left out when unknown.
std::string write_imported_asset(const ImportedAsset& asset);
std::string write_imported_assets(std::span<const ImportedAsset> assets);

// The file-system steps a test can make fail.
enum class MediaStep {
    Create,      // the pending file, or a copy's target
    Write,       // the bytes of the pending file
    Flush,       // the pending file, or a copied target
    Rename,      // pending file to asset id
    Copy,        // source to target
    SyncFolder,  // the media folder after the rename or the batch
};

struct MediaIo {
    // Asset ids and pending names.
    RandomSource* random = &system_random();
    // Returns an errno to fail the step with, or 0 to run it. A failed Write
    // or Copy has put about half of the bytes down first, as a full disk does.
    std::function<int(MediaStep)> fault;
    // Runs once every chosen file of a batch is open and checked, before the
    // first copy: where a test changes what the paths name.
    std::function<void()> sources_checked;
};

// A fresh random UUID, ".", and the stored extension.
std::string new_asset_id(RandomSource& random, std::string_view stored_extension);

// The last component of a path ("/" separates; trailing "/" and "." parts do
// not count), which must be UTF-8 of at most 1000 bytes.
Result<std::string> check_file_name(std::string_view path);

// 1 byte to 8 GiB.
Result<void> check_media_size(std::uint64_t size);

// Name's MIME type, the picture's size from its header (chosen by the stored
// file's extension; unknown when unreadable) and the stored file's length.
Result<ImportedAsset> build_imported_asset(std::string id, std::string name, const std::filesystem::path& stored);

// Stores bytes from memory under a new asset id; only the last component of
// name is kept.
Result<ImportedAsset> store_media_bytes(const std::filesystem::path& media_folder, std::string_view name,
                                        std::string_view bytes, const MediaIo& io = {});

// Copies 1 to 500 chosen files into the folder, in order, all or none: every
// path is opened (a link as its last component is refused) and checked before
// the first copy, and a failed copy removes every target of the batch. A file
// that no longer matches its check when copied (its path names something
// else, it grew or shrank, or it cannot be read) fails with the read error.
Result<std::vector<ImportedAsset>> import_media_files(std::span<const std::string> paths,
                                                      const std::filesystem::path& media_folder,
                                                      const MediaIo& io = {});

// Files named on the clipboard, in one pass: each path is checked and copied
// at once, and a path that fails is skipped (its target removed) instead of
// ending the batch. Fails with the first failure's message only when no file
// was imported, or when the folder cannot be flushed.
struct ClipboardImport {
    std::vector<ImportedAsset> assets;
    std::size_t skipped = 0;
};
Result<ClipboardImport> import_clipboard_media_files(std::span<const std::string> paths,
                                                     const std::filesystem::path& media_folder,
                                                     const MediaIo& io = {});

}  // namespace pw
