#pragma once
// cloud_copy_local_project: a canvas of the local workspace becomes a canvas
// of the signed-in account's cloud workspace, which becomes the active one.
// The media files the canvas uses are copied under their stored names into
// the account media folder first, outside the session lock except for the
// writes; the store opening, the cloud copy's save and the switch of mode
// then run under one holding of the session lock, so other commands see the
// local workspace at the old generation or the cloud one at the next.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_context.h"
#include "cloud/workspace_select.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kCloudLocalWorkspaceRequired = "cloud_local_workspace_required";
inline constexpr std::string_view kCloudProjectTooLarge = "cloud_project_too_large";

// {project, loadResult, generation, accountId}. Media files copied before a
// later failure stay in the account media folder; a retry finds them equal.
Result<JsonText> copy_local_project_to_cloud(const AppState& app, const CloudContext& context,
                                             std::uint64_t expected_generation, const Json& project,
                                             const std::optional<std::string>& destination_id,
                                             const WorkspaceSelectOptions& options = {});

void add_copy_local_project_command(Dispatcher& dispatcher, WorkspaceSelectOptions options = {});

}  // namespace pw
