#include "cloud/local_asset_copy.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cloud/asset_assembly.h"
#include "cloud/cloud_transfer.h"
#include "core/sha256.h"

namespace pw {
namespace {

namespace fs = std::filesystem;

// What the copy and a cached file are later held to: the digest and length
// of every part as the source holds them now.
Result<std::vector<AssetPart>> digest_parts(const CloudContext& context, const SessionSnapshot& snapshot,
                                            const AssetFile& source) {
    std::vector<AssetPart> parts;
    const std::uint32_t count = asset_part_count(source.size);
    parts.reserve(count);
    for (std::uint32_t n = 1; n <= count; ++n) {
        TRY(recheck_cloud_session(context, snapshot));
        const std::string bytes = TRY(as_text(read_file_part(source, n)));
        parts.push_back({sha256(bytes), bytes.size()});
    }
    return parts;
}

Result<void> copy_parts(const CloudContext& context, const SessionSnapshot& snapshot, const AssetFile& source,
                        const fs::path& account_folder, std::string_view stored_name, std::vector<AssetPart> parts) {
    const std::uint32_t count = static_cast<std::uint32_t>(parts.size());
    DownloadState state =
        TRY(begin_asset_copy(context, snapshot, account_folder, stored_name, source.size, std::move(parts)));
    for (std::uint32_t n = 1; n <= count; ++n) {
        TRY(recheck_cloud_session(context, snapshot));
        const std::string bytes = TRY(as_text(read_file_part(source, n)));
        auto held = TRY(lock_current_session(context, snapshot));
        TRY(as_text(accept_asset_part(state, n, bytes)));
    }
    TRY(complete_asset_copy(context, snapshot, std::move(state)));
    return {};
}

}  // namespace

Result<void> copy_local_asset_to_account(const CloudContext& context, const SessionSnapshot& snapshot,
                                         const fs::path& local_folder, const fs::path& account_folder,
                                         std::string_view stored_name) {
    TRY(as_text(parse_stored_asset_name(stored_name)));
    const AssetFile source = TRY(open_file_under_session(context, snapshot, local_folder, stored_name));
    std::vector<AssetPart> parts = TRY(digest_parts(context, snapshot, source));

    struct stat seen {};
    if (::stat((account_folder / stored_name).c_str(), &seen) == 0) {
        return verify_cached_asset(context, snapshot, account_folder, stored_name, source.size, parts);
    }
    return copy_parts(context, snapshot, source, account_folder, stored_name, std::move(parts));
}

}  // namespace pw
