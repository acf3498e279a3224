#pragma once
// Stored media files handed back to the user unchanged: one copied to a path
// from a save dialog, a selection copied into a folder under readable names,
// and one file's bytes for the page. All three work in a media folder
// already resolved; the commands around them settle the scope.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/atomic_file.h"
#include "core/result.h"

namespace pw {

inline constexpr std::size_t kMaxReadAssetBytes = 64ULL << 20;
inline constexpr std::size_t kMaxExportEntries = 10'000;
inline constexpr int kExportCandidates = 9'999;
inline constexpr std::size_t kExportPieceBytes = 8'192;
// Linux counts a name component in bytes, not characters.
inline constexpr std::size_t kMaxFileNameBytes = 255;

namespace original_message {
inline constexpr std::string_view kInvalidAsset = "Invalid asset";
inline constexpr std::string_view kMediaMissing = "Media file is missing";
inline constexpr std::string_view kTooLarge = "Media too large to copy";
inline constexpr std::string_view kInvalidSelection = "Invalid selection";
inline constexpr std::string_view kFolderNotFound = "Folder not found";
inline constexpr std::string_view kEntryInvalid = "invalid";
inline constexpr std::string_view kEntryMissing = "missing";
inline constexpr std::string_view kNoFreeName = "no free name";
inline constexpr std::string_view kDefaultBaseName = "Plumweft";
}  // namespace original_message

// One entry's outcome: exactly one of saved and error.
struct OriginalExport {
    std::string name;
    std::optional<std::string> saved;
    std::optional<std::string> error;

    bool operator==(const OriginalExport&) const = default;
};

// A JSON array of {"name", "saved" | "error"} in entry order.
std::string write_original_exports(std::span<const OriginalExport> exports);

// The readable name's part before " (n)" and the extension: characters a
// folder entry cannot hold, or that only control a terminal, become "_";
// white space and dots are trimmed from the ends and the name's own
// extension dropped; nothing left gives "Plumweft".
std::string export_base_name(std::string_view name);

// The asset id's extension, ASCII lower case; empty when it has none.
std::string export_extension(std::string_view asset_id);

// Candidate n (1 to 9999): the base name, " (n)" from 2 on, "." and the
// extension when there is one. The base name is cut at a character boundary
// so that the whole name fits in a folder entry.
std::string export_candidate(std::string_view base_name, std::string_view extension, int n);

// The seam where tests make file steps fail: Create (the new target, or the
// temporary file of a replace), Write, Flush, Rename and SyncFolder.
struct ExportIo {
    RandomSource* random = &system_random();
    FileFault fault;
};

// Copies one media file over `target` through a temporary file in the
// target's folder, so a failure leaves whatever was there, even when the
// target is the stored file itself. Failure: "Invalid asset", "Media file is
// missing" or the system's error text.
Result<void> run_export_asset_task(const std::filesystem::path& media_folder, std::string_view id,
                                   const std::filesystem::path& target, const ExportIo& io = {});

// Entry by entry ([asset id, name]); never overwrites a file in the folder.
std::vector<OriginalExport> run_export_originals_task(
    const std::filesystem::path& media_folder, std::span<const std::pair<std::string, std::string>> entries,
    const std::filesystem::path& folder, const ExportIo& io = {});

// The whole file, at most 64 MiB.
Result<std::string> run_read_asset_bytes_task(const std::filesystem::path& media_folder, std::string_view id);

}  // namespace pw
