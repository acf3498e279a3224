#pragma once
// The media files of a local canvas brought into the account media folder
// under their stored names. A source is read part by part between session
// re-checks and never while the session lock is held; what is written into
// the account folder is written under it. A file already there under that
// name must hold the same bytes and is then kept as it is. The next file is
// read and digested while the current one is written, which changes nothing
// that can be seen but the time taken: it writes nothing, and its failure is
// answered only once the files before it are in place.

#include <filesystem>
#include <set>
#include <string>

#include "cloud/cloud_context.h"
#include "core/result.h"

namespace pw {

// The names in their set's (byte) order; the first failure is the answer,
// and files placed before it stay. "Invalid cloud asset" for a name that is
// not a stored name, the texts of the file opener and part reader,
// "cloud_cached_asset_mismatch" for other bytes already under a name,
// "cloud_stale_session" once the session moved. A failed copy leaves no
// name and no temporary file behind.
Result<void> copy_local_assets_to_account(const CloudContext& context, const SessionSnapshot& snapshot,
                                          const std::filesystem::path& local_folder,
                                          const std::filesystem::path& account_folder,
                                          const std::set<std::string>& stored_names);

}  // namespace pw
