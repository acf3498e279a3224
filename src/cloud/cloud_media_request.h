#pragma once
// The `cloudasset` transport: cached media of the account's media folder,
// answered whole or by one byte range, and refused as soon as the workspace
// generation the URL was built under is no longer the session's. One pure
// handler serves both the custom scheme and the loopback media server. The one
// query it takes, "w=256", "w=1024" or "w=2048", answers a picture's scaled
// version (assets/picture_versions.h) after the same checks as its file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/cloud_context.h"
#include "cloud/cloud_transfer.h"
#include "core/byte_budget.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kCloudMediaUnavailable = "cloud_media_unavailable";
// The only origin the web UI is served from on Linux; a request without an
// Origin header is answered for it.
inline constexpr std::string_view kCloudMediaOrigin = "app://localhost";
inline constexpr std::uint64_t kMediaPartSize = kAssetPartBytes;
inline constexpr std::uint64_t kMaxWholeMediaGet = 67'108'864;
inline constexpr std::uint64_t kMaxCloudMediaFile = kAssetMaxBytes;
// What every in-flight answer body together may hold.
inline constexpr std::uint64_t kCloudMediaBodyBudget = 268'435'456;

using MediaHeaders = std::vector<std::pair<std::string, std::string>>;

struct MediaRequest {
    std::string method;
    std::string target;    // the path as it arrived (still encoded) and any "?query"
    MediaHeaders headers;  // every occurrence on its own, names in any case
};

struct MediaAnswer {
    int status = 200;
    MediaHeaders headers;
    std::string body;
    // The body's share of the budget; keep it as long as the body lives.
    std::shared_ptr<void> budget_share;
};

struct MediaRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive
    bool partial = false;
};

// One or more ASCII digits whose value fits in 64 bits.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text);

// The media type by the stored name's extension; none for anything unlisted.
std::optional<std::string_view> cloud_media_type(std::string_view local_asset_id);

// Nothing when unsatisfiable.
std::optional<MediaRange> parse_media_range(std::optional<std::string_view> value, std::uint64_t size);

MediaAnswer build_media_response(int status, std::optional<std::string_view> origin, bool unsatisfiable,
                                 std::uint64_t size);

// Opened by the transfer's file opener, so the same refusals and the same
// change checks apply to what is shown as to what is uploaded.
using CloudMedia = AssetFile;

// Where the scope's account keeps its cached media. The default is
// "<account directory>/assets" from the scope; tests and the account store
// may put another in.
using MediaFolderOf = std::function<Result<std::filesystem::path>(const WorkspaceScope&)>;

struct CloudMediaServices {
    MediaFolderOf media_folder;  // default when empty
    ByteBudget* budget = nullptr;  // none: bodies are not bounded together
};

Result<CloudMedia> open_cloud_media(const CloudContext& context, const WorkspaceScope& scope,
                                    const std::filesystem::path& media_folder, std::string_view local_asset_id);

// The bytes of part `part_number` (from 1) that lie within [first, last],
// read under the session gate; fails when the file changed since it opened.
Result<std::string> read_cloud_media_part(const CloudContext& context, const WorkspaceScope& scope,
                                          const CloudMedia& media, std::uint64_t part_number, std::uint64_t first,
                                          std::uint64_t last);

Result<MediaAnswer> finish_media_response(const CloudContext& context, const WorkspaceScope& scope,
                                          const MediaRange& range, std::uint64_t size, std::string_view media_type,
                                          std::string body, std::string_view origin);

MediaAnswer serve_cloudasset_request(const Result<std::shared_ptr<CloudContext>>& context,
                                     const MediaRequest& request, const CloudMediaServices& services = {});

}  // namespace pw
