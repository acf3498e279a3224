#pragma once
// One media file of a local canvas brought into the account media folder
// under its stored name. The source is read part by part between session
// re-checks and never while the session lock is held; what is written into
// the account folder is written under it. A file already there under that
// name must hold the same bytes and is then kept as it is.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_context.h"
#include "core/result.h"

namespace pw {

// Part buffers kept from one file to the next, so a copy of many files
// allocates and clears each 8 MiB buffer once.
class PartBuffers {
public:
    std::unique_ptr<std::string> take();
    void give_back(std::unique_ptr<std::string> buffer);

private:
    std::vector<std::unique_ptr<std::string>> spare_;
};

// "Invalid cloud asset" for a name that is not a stored name, the texts of
// the file opener and part reader, "cloud_cached_asset_mismatch" for other
// bytes already under the name, "cloud_stale_session" once the session
// moved. A failed copy leaves no name and no temporary file behind.
Result<void> copy_local_asset_to_account(const CloudContext& context, const SessionSnapshot& snapshot,
                                         const std::filesystem::path& local_folder,
                                         const std::filesystem::path& account_folder, std::string_view stored_name,
                                         PartBuffers& buffers);

}  // namespace pw
