#pragma once
// The media files of a local canvas brought into the account media folder
// under their stored names. A source is read once, part by part between
// session re-checks and never while the session lock is held; each part is
// hashed, copied by the kernel into a temporary file under the session
// re-check, read back and held to the hashed bytes. A file already there
// under that name must hold the same bytes and is then kept as it is. A few
// files are read and copied side by side, which changes nothing that can be
// seen but the time taken: they get their names one by one in byte order,
// and a file after a failed one never gets its name.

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
