#pragma once
// A canvas added to the account's cloud copy of the workspace and made its
// active one, for a caller that holds the session lock (taken before the
// outbox database, never after).

#include <string_view>

#include "cloud/cloud_context.h"
#include "cloud/outbox/outbox_database.h"
#include "core/json.h"
#include "core/result.h"
#include "storage/workspace_storage.h"

namespace pw {

inline constexpr std::string_view kCloudInvalidProject = "cloud_invalid_project";

// The workspace as stored, with the account media folder. A canvas already
// stored under the project's id is kept as it is and replaces `project`;
// otherwise the project is appended and its outbox row enabled, and its id
// must be a canonical UUID ("cloud_invalid_project"). A workspace without a
// projects list is "cloud_storage_failed"; outbox failures answer their text.
// The outbox database is closed again on every path.
Result<WorkspaceLoad> add_project_to_cloud_workspace(const CloudContext& context, const SessionSnapshot& snapshot,
                                                     Json& project, const OutboxOpenOptions& options = {});

}  // namespace pw
