#pragma once
// Bringing an asset of the cloud service into the account media folder
// under its stored name, and copying a cached cloud medium into the local
// media folder under a new name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

// Sees the account media folder and the stored name once the file there is
// whole and checked, whether fetched now or found in place.
using DownloadedAssetHook = std::function<void(const std::filesystem::path& folder, std::string_view local_asset_id)>;

// {bytes, id}: the file under local_asset_id matches the asset's descriptor,
// fetched part by part when it was not there yet.
Result<Json> cloud_asset_download(const CloudContext& context, std::uint64_t expected_generation,
                                  std::string_view local_asset_id, std::string_view asset_id,
                                  const DownloadedAssetHook& downloaded = {});

// The new stored name in the local media folder.
Result<std::string> cloud_copy_asset_to_device(const CloudContext& context, std::uint64_t expected_generation,
                                               std::string_view asset_id);

}  // namespace pw
