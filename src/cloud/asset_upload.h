#pragma once
// The native half of sending a media file: its descriptor (size, part count
// and the digest of every part) and one part sent into an upload the web UI
// opened. Only files, the session and the network; nothing is written.

#include <cstdint>
#include <string_view>

#include "cloud/cloud_context.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

// {bytes, partBytes, partCount, parts: [{bytes, partNumber, sha256}]}.
Result<Json> cloud_asset_info(const CloudContext& context, std::uint64_t expected_generation,
                              std::string_view asset_id, std::string_view source);

struct UploadPartCall {
    std::string_view asset_id;
    std::string_view source;
    std::string_view upload_id;
    std::uint32_t part_number = 0;
    std::string_view sha256;
};

// {bytes, partNumber, sha256} of the part the service confirmed.
Result<Json> cloud_asset_upload_part(const CloudContext& context, std::uint64_t expected_generation,
                                     const UploadPartCall& call);

}  // namespace pw
