#pragma once
// The four transitions the web UI's sync engine drives on one canvas row:
// enabling a canvas of the cloud copy, acknowledging the pending mutation,
// blocking it with a reason and lifting a block the user has dealt with.
// Each is one immediate transaction that re-reads the row it judges.

#include <optional>
#include <string_view>

#include "cloud/outbox/outbox_database.h"
#include "cloud/outbox/outbox_records.h"
#include "core/json.h"
#include "core/random.h"

namespace pw {

OutboxResult<CanvasState> enable_canvas(const OutboxHandle& outbox, std::string_view canvas_id, RandomSource& random);
OutboxResult<CanvasState> acknowledge_mutation(const OutboxHandle& outbox, std::string_view canvas_id,
                                               std::string_view mutation_id, std::string_view revision,
                                               RandomSource& random);
OutboxResult<CanvasState> block_mutation(const OutboxHandle& outbox, std::string_view canvas_id,
                                         std::string_view mutation_id, BlockedReason reason);
// The blocks a resume lifts: the others end by adoption or conflict resolution.
bool is_resumable(BlockedReason reason);
OutboxResult<CanvasState> resume_canvas(const OutboxHandle& outbox, std::string_view canvas_id, BlockedReason reason);

// Pure; a repeated acknowledgement of the same mutation and revision answers
// the state unchanged.
OutboxResult<CanvasState> apply_acknowledgement(std::optional<CanvasState> state, std::string_view mutation_id,
                                                std::string_view revision, RandomSource& random);
OutboxResult<CanvasState> apply_block(std::optional<CanvasState> state, std::string_view mutation_id,
                                      BlockedReason reason);
OutboxResult<CanvasState> apply_resume(std::optional<CanvasState> state, BlockedReason reason);

// Keeps the cloud copy's entry of the canvas equal to the row's latest
// description, raising schemaVersion where the content needs it.
OutboxResult<void> refresh_workspace_entry(const OutboxHandle& outbox, Json workspace, const CanvasState& state);

}  // namespace pw
