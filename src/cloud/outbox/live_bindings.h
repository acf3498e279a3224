#pragma once
// Live canvases in the account's outbox: a canvas edited through a live room
// leaves the commit-and-manifest sync, and the outbox keeps only the binding
// text the web UI gave it (live or paused, generation, revision). The text is
// stored as it came, never read here beyond the revision rule.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/outbox/outbox_database.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "core/json.h"
#include "core/result.h"

namespace pw {

// Replaces the canvas's row and pending mutation by its binding and stores
// the web UI's workspace, in one immediate transaction; refused unchanged
// when the pending mutation is not the one the caller last saw.
OutboxResult<void> mark_canvas_live(const OutboxHandle& outbox, const Json& workspace, std::string_view canvas_id,
                                    std::string_view binding, const std::optional<std::string>& expected_mutation);

// Every binding by canvas id, ascending; a stopped outbox is read too.
OutboxResult<std::map<std::string, std::string>> read_live_bindings(const OutboxHandle& outbox);

Result<CommandOutput> run_cloud_mark_live_task(const CapturedScope& captured, const Json& workspace,
                                               std::string_view canvas_id, std::string_view binding,
                                               const std::optional<std::string>& expected_mutation,
                                               const OutboxOpenOptions& options = {});
Result<CommandOutput> run_cloud_live_bindings_task(const CapturedScope& captured,
                                                   const OutboxOpenOptions& options = {});

// cloud_mark_live and cloud_live_bindings.
void add_live_binding_commands(Dispatcher& dispatcher, OutboxOpenOptions options = {});

}  // namespace pw
