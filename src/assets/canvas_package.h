#pragma once
// Canvas packages: one canvas and the media its items show, in a zip file
// ending in .pweft. Import checks the whole archive before it copies
// anything and takes the canvas in under new identities (canvas, items and
// media); export writes the canvas as it is, through a temporary file in the
// target's folder renamed over the target once complete. Both work in a
// media folder already resolved; the commands around them settle the scope.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assets/zip_reader.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/random.h"
#include "core/result.h"

namespace pw {

inline constexpr std::uint64_t kMaxPackageEntries = 20'001;
inline constexpr std::uint64_t kMaxManifestBytes = 32ULL << 20;
inline constexpr std::uint64_t kMaxPackageBytes = 16ULL << 30;
// What an import leaves free beyond the media it copies, so that saving the
// workspace still works afterwards.
inline constexpr std::uint64_t kImportSpareBytes = 256ULL << 20;
// One buffer carries every copy. A 1 MiB one measured no faster
// (bench/package_ratio: the flush to the disk dominates), so 8 KiB it is.
inline constexpr std::size_t kPackageCopyBytes = 8192;

namespace package_message {
inline constexpr std::string_view kCannotReadPackage = "无法读取画布文件：";
inline constexpr std::string_view kNotAPackage = "画布文件不是有效的苇匣压缩包：";
inline constexpr std::string_view kTooManyEntries = "画布压缩包文件过多";
inline constexpr std::string_view kUnsafePath = "画布包含不安全或重复的文件路径";
inline constexpr std::string_view kManifestTooLarge = "画布描述过大";
inline constexpr std::string_view kEntryTooLarge = "画布中有超过 8 GB 的素材";
inline constexpr std::string_view kUnpackedTooLarge = "画布解压后超过 16 GB";
inline constexpr std::string_view kNoManifest = "画布缺少 project.json";
inline constexpr std::string_view kManifestUnparsable = "画布描述无法解析：";
inline constexpr std::string_view kUnsupportedFormat = "画布文件格式或版本不受支持";
inline constexpr std::string_view kNoProject = "画布文件缺少内容";
inline constexpr std::string_view kMissingMedia = "画布缺少素材或格式不支持：";
inline constexpr std::string_view kUnpackFailed = "素材解压失败：";
inline constexpr std::string_view kSizeMismatch = "画布素材大小不一致";
inline constexpr std::string_view kBadMapping = "素材映射无效";
inline constexpr std::string_view kUseExtension = "画布文件请使用 .pweft 扩展名";
inline constexpr std::string_view kBadLocation = "导出位置无效";
inline constexpr std::string_view kNoFolder = "导出目录不存在";
inline constexpr std::string_view kBadAssetPath = "素材路径无效";
inline constexpr std::string_view kMediaMissingBefore = "素材 ";
inline constexpr std::string_view kMediaMissingAfter = " 丢失，无法完整导出画布";
inline constexpr std::string_view kCanvasTooLarge = "画布太大";
inline constexpr std::string_view kExportTooLarge = "单个画布导出不能超过 16 GB";
inline constexpr std::string_view kCannotCreateExport = "无法创建导出文件：";
inline constexpr std::string_view kExportMediaFailed = "导出素材失败：";
inline constexpr std::string_view kSizeChanged = "size changed";
inline constexpr std::string_view kCannotFinishExport = "无法完成画布导出：";
inline constexpr std::string_view kNotRegularFile = "not a regular file";
}  // namespace package_message

// Free bytes for an unprivileged writer in the folder's file system, or the
// system's error text.
using FreeSpace = std::function<Result<std::uint64_t>(const std::filesystem::path& folder)>;
Result<std::uint64_t> statvfs_free_space(const std::filesystem::path& folder);

// The seams of both directions. Import: Create, Write and Flush of each
// media file and SyncFolder of the media folder. Export: Create of the
// temporary file, Write, Flush, Rename and SyncFolder of the target folder.
struct PackageIo {
    RandomSource* random = &system_random();
    std::shared_ptr<const Clock> clock;  // the renewed updatedAt; the system clock when empty
    FileFault fault;
    FreeSpace free_space;  // statvfs when empty
};

// Opens, checks and takes in the package at `path`: its referenced media are
// copied into the folder under new asset ids, and the canvas comes back with
// those ids and a new canvas id, item ids and updatedAt. After a failure no
// file it created is left (as far as deletion succeeds).
Result<Json> read_canvas_package(const std::filesystem::path& path, const std::filesystem::path& media_folder,
                                 const PackageIo& io = {});

// Copies the media named in `asset_ids` (old ids, each with its entry) and
// renews the canvas. Every target is appended to `created` before it is made.
Result<Json> remap_package_assets(Json canvas, const ZipArchive& archive, const std::set<std::string>& asset_ids,
                                  const std::filesystem::path& media_folder, std::vector<std::filesystem::path>& created,
                                  const PackageIo& io = {});

// The checks of an export and the package written over `target`: either the
// complete package or whatever was there before stands under its name.
Result<void> run_export_project_task(const Json& canvas, const std::filesystem::path& target,
                                     const std::filesystem::path& media_folder, const PackageIo& io = {});

// One media file of an export, with the size its check found.
struct PackageMedia {
    std::string id;
    std::uint64_t size = 0;
};

// The manifest, then the media in ascending byte order of id, each copied
// with exactly its checked size, written to `temporary_name` in the target's
// folder and renamed over the target. The temporary file is gone after a
// failure before the rename.
Result<void> write_canvas_package(std::string_view temporary_name, const std::filesystem::path& target,
                                  std::string_view manifest, std::vector<PackageMedia> media,
                                  const std::filesystem::path& media_folder, const PackageIo& io = {});

// The manifest text of a canvas: {"format", "project", "version"} indented
// by two spaces, keys in ascending byte order at every level.
std::string write_package_manifest(const Json& canvas);

}  // namespace pw
