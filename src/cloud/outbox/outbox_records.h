#pragma once
// The status records of the outbox and their JSON forms: what its rows store
// and what its commands answer. Records are written with their keys in the
// order of the fields below; a canvas description inside one is written in
// the outbox JSON form (sorted keys). The readers are for stored texts and
// are strict: unknown or repeated keys and wrong types are refused, and a key
// whose value may be null may also be missing. Every reader failure is
// OutboxError 12 (stored data failed validation).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/outbox/outbox_error.h"
#include "core/json.h"

namespace pw {

// 2^53 - 1: the largest integer the web UI's numbers hold exactly.
inline constexpr std::uint64_t kMaxLocalVersion = 9'007'199'254'740'991;
inline constexpr std::size_t kMaxDescriptionBytes = 8'388'608;

struct DescriptionSnapshot {
    Json project;
    std::string content_fingerprint;  // 64 lower-case hexadecimal digits
    std::uint64_t serialized_bytes = 0;
};

struct PendingMutation {
    std::string account_id;
    std::string canvas_id;
    std::string mutation_id;
    std::uint64_t local_version = 0;
    std::optional<std::string> base_revision;
    DescriptionSnapshot snapshot;
};

struct Acknowledgement {
    std::string mutation_id;
    std::string revision;
};

enum class BlockedReason { NeedsLogin, QuotaExceeded, Conflict, RemoteDeleted, Error };

struct CanvasState {
    std::string account_id;
    std::string canvas_id;
    std::string local_project_id;
    std::uint64_t local_version = 0;
    std::uint64_t acknowledged_version = 0;
    std::optional<std::string> base_revision;
    DescriptionSnapshot latest;
    std::optional<PendingMutation> pending;
    std::optional<BlockedReason> blocked;
    std::optional<Acknowledgement> last_acknowledgement;
};

std::string_view blocked_reason_name(BlockedReason reason);
std::optional<BlockedReason> blocked_reason_from_name(std::string_view name);

std::string serialize_description_snapshot(const DescriptionSnapshot& snapshot);
std::string serialize_pending_mutation(const PendingMutation& pending);
// Its text up to the snapshot's value: the snapshot's text and "}" follow.
std::string serialize_pending_mutation_head(const PendingMutation& pending);
std::string serialize_acknowledgement(const Acknowledgement& acknowledgement);
// The reason as a JSON string, quotation marks included.
std::string serialize_blocked_reason(BlockedReason reason);
// The record as the outbox commands answer it. Omitted: without `latest` and
// the pending mutation's `snapshot`, for a caller that only needs to know the
// transition went through (each snapshot can be megabytes).
enum class AnswerSnapshots { Included, Omitted };
std::string serialize_canvas_state_answer(const CanvasState& state,
                                          AnswerSnapshots snapshots = AnswerSnapshots::Included);
// The record's status fields for the canvas list: as the answer above
// without `latest`, and the pending mutation as {mutationId} alone.
std::string serialize_canvas_status_answer(const CanvasState& state);
// The part of the record the sync engine works from: {canvasId, pending,
// blocked}, without the latest snapshot it never reads.
std::string serialize_canvas_work_answer(const CanvasState& state);
// The same with the pending mutation given as its JSON text ("null" for none).
std::string serialize_canvas_work_answer(const CanvasState& state, std::string_view pending_text);

OutboxResult<DescriptionSnapshot> read_description_snapshot(std::string_view text);
OutboxResult<PendingMutation> read_pending_mutation(std::string_view text);
OutboxResult<Acknowledgement> read_acknowledgement(std::string_view text);
// The pending text of a record whose snapshot is byte for byte the record's
// latest text, read without parsing that snapshot again: its value is copied
// from `latest`, read from `latest_text`. None when the text is not of that
// form (read_pending_mutation then reads it, and judges it).
std::optional<PendingMutation> read_pending_mutation_over_latest(std::string_view text, std::string_view latest_text,
                                                                 const DescriptionSnapshot& latest);
OutboxResult<BlockedReason> read_blocked_reason(std::string_view text);

// The same readers over an already parsed value (for records nested in
// other JSON, such as the web UI's arguments).
OutboxResult<DescriptionSnapshot> description_snapshot_from_json(const Json& value);
OutboxResult<PendingMutation> pending_mutation_from_json(const Json& value);
OutboxResult<Acknowledgement> acknowledgement_from_json(const Json& value);

}  // namespace pw
