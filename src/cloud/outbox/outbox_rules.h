#pragma once
// The rules a record must pass before the outbox writes it and whenever it
// is read back: identifiers, revisions, the cloud canvas description with
// its fingerprint and size, and the consistency of a status record. Pure
// functions; nothing is logged or repaired.

#include <optional>
#include <string>
#include <string_view>

#include "cloud/outbox/outbox_error.h"
#include "cloud/outbox/outbox_records.h"
#include "core/json.h"

namespace pw {

// A non-nil UUID in its canonical lower-case hyphenated form, else 0.
OutboxResult<void> parse_outbox_identifier(std::string_view text);

// 1 to 128 characters of printable ASCII without the blank and the double
// quote, else 1.
OutboxResult<void> check_cloud_revision(std::string_view text);

// The workspace rules for one canvas, the identifier rule for its id (0),
// and the compact size limit (3); other failures are 2.
OutboxResult<DescriptionSnapshot> validate_cloud_description(const Json& description);

// A stored snapshot must validate again to the same fingerprint and size;
// any failure is 12.
OutboxResult<void> revalidate_snapshot(const DescriptionSnapshot& snapshot);

// Whether the record's snapshots must validate again; or only the latest
// one, the pending one being read from the same bytes; or only the pending
// one, the latest one's stored bytes having passed before; or neither, both
// coming from validate_cloud_description or a read of the record in this
// same transaction (a second check could only pass).
enum class SnapshotCheck { Revalidate, PendingIsLatest, LatestChecked, AlreadyChecked };

// 0, 1, 4 or 12, checked in a fixed order so the first broken rule decides.
OutboxResult<void> validate_canvas_state(const CanvasState& state, std::string_view account_id,
                                         SnapshotCheck snapshots = SnapshotCheck::Revalidate);

// The rules of validate_canvas_state that need neither snapshot, for a
// status read: a pending mutation there holds only its id, whose versions and
// base revision stay inside its stored text.
OutboxResult<void> validate_canvas_status(const CanvasState& state, std::string_view account_id);

bool same_optional_text(const std::optional<std::string>& a, const std::optional<std::string>& b);

}  // namespace pw
