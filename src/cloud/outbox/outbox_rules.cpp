/*
 * Decides which identifiers, revisions, descriptions and canvas states are acceptable. A
 * description that passes becomes a snapshot with its size and fingerprint, and a stored snapshot
 * is checked by computing both again. The state checks build on these and add the relations
 * between versions, owner and pending mutation. Checks run in order and the first failure decides
 * the error, so moving one can change what a caller sees.
 */
#include "cloud/outbox/outbox_rules.h"

#include "cloud/outbox/outbox_json.h"
#include "storage/workspace_document.h"

namespace pw {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// A missing `id` or one that is not text gives false, so this also holds up for snapshots that
// were not revalidated first.
bool project_id_is(const DescriptionSnapshot& snapshot, std::string_view local_project_id) {
    const auto id = snapshot.project.find("id");
    return id != snapshot.project.end() && id->is_string() && id->get_ref<const std::string&>() == local_project_id;
}

// The condition is evaluated before the call, so anything it dereferences must be guarded inside
// the condition itself.
OutboxResult<void> require(bool condition, OutboxError code) {
    if (!condition) return fail(code);
    return {};
}

}  // namespace

OutboxResult<void> parse_outbox_identifier(std::string_view text) {
    bool all_zero = true;
    bool canonical = text.size() == 36;
    for (std::size_t i = 0; canonical && i < text.size(); ++i) {
        // 36 characters with hyphens at these four places leave 32 lower-case hexadecimal digits.
        // Upper-case letters are refused, so one identifier has one spelling and can be compared
        // as text. An identifier of zeros alone is refused too.
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        canonical = hyphen_place ? text[i] == '-' : is_lower_hex(text[i]);
        all_zero = all_zero && (hyphen_place || text[i] == '0');
    }
    return require(canonical && !all_zero, OutboxError::InvalidIdentifier);
}

OutboxResult<void> check_cloud_revision(std::string_view text) {
    bool valid = !text.empty() && text.size() <= 128;
    for (const char c : text) {
        // Accepts visible ASCII except the double quotation mark, 0x22, which falls between '!'
        // and 0x23. Spaces, control characters and bytes outside ASCII fail, whether char is
        // signed or not.
        valid = valid && (c == '!' || (c >= 0x23 && c <= 0x7E));
    }
    return require(valid, OutboxError::InvalidRevision);
}

OutboxResult<DescriptionSnapshot> validate_cloud_description(const Json& description) {
    // The workspace rules hold every field and item limit of a cloud
    // description (name, times, viewport and zoom, item ids, types, sizes,
    // content, asset ids, link addresses); the cloud adds the id rule and
    // the size limit.
    if (!validate_project(description)) return fail(OutboxError::InvalidDescription);
    // Used without testing for presence or type, which relies on validate_project having accepted
    // the description first.
    const auto id = description.find("id");
    TRY(parse_outbox_identifier(id->get_ref<const std::string&>()));
    std::string compact = write_outbox_json(description);
    // The limit applies to the outbox JSON form, and a text of exactly 8,388,608 bytes still
    // passes.
    if (compact.size() > kMaxDescriptionBytes) return fail(OutboxError::DescriptionTooLarge);
    DescriptionSnapshot snapshot;
    snapshot.serialized_bytes = compact.size();
    compact = {};
    snapshot.content_fingerprint = content_fingerprint(description);
    snapshot.project = description;
    return snapshot;
}

OutboxResult<void> revalidate_snapshot(const DescriptionSnapshot& snapshot) {
    // Everything is computed again from the project alone. A description that breaks the rules is
    // reported here as invalid stored data, not with its own error, and `again` is tested before
    // it is dereferenced.
    const auto again = validate_cloud_description(snapshot.project);
    return require(again && again->content_fingerprint == snapshot.content_fingerprint &&
                       again->serialized_bytes == snapshot.serialized_bytes,
                   OutboxError::StoredDataInvalid);
}

OutboxResult<void> validate_canvas_state(const CanvasState& state, std::string_view account_id,
                                         SnapshotCheck snapshots) {
    constexpr OutboxError kInvalid = OutboxError::StoredDataInvalid;
    // Revalidate recomputes both snapshots, PendingIsLatest only the latest, LatestChecked only
    // the pending one, and any other mode neither. The two snapshots are not compared here, so a
    // caller that picks a narrower mode must already know what that mode assumes.
    const bool revalidate_latest = snapshots == SnapshotCheck::Revalidate || snapshots == SnapshotCheck::PendingIsLatest;
    const bool revalidate_pending = snapshots == SnapshotCheck::Revalidate || snapshots == SnapshotCheck::LatestChecked;
    // Comes first so that a record of another account is reported as such, whatever else is wrong
    // with it.
    TRY(require(state.account_id == account_id, OutboxError::OwnerMismatch));
    TRY(parse_outbox_identifier(state.canvas_id));
    TRY(parse_outbox_identifier(state.local_project_id));
    if (state.base_revision) TRY(check_cloud_revision(*state.base_revision));
    if (revalidate_latest) TRY(revalidate_snapshot(state.latest));
    TRY(require(project_id_is(state.latest, state.local_project_id), kInvalid));
    TRY(require(state.local_version >= 1 && state.local_version <= kMaxLocalVersion &&
                    state.acknowledged_version <= state.local_version,
                kInvalid));
    if (const auto& ack = state.last_acknowledgement) {
        TRY(parse_outbox_identifier(ack->mutation_id));
        TRY(check_cloud_revision(ack->revision));
    }
    // Nothing pending means everything is acknowledged: versions 3 and 3 pass, but local 3 with
    // acknowledged 2 is refused.
    if (!state.pending) {
        return require(state.acknowledged_version == state.local_version, kInvalid);
    }
    const PendingMutation& pending = *state.pending;
    TRY(parse_outbox_identifier(pending.mutation_id));
    if (revalidate_pending) TRY(revalidate_snapshot(pending.snapshot));
    TRY(require(pending.account_id == state.account_id && pending.canvas_id == state.canvas_id, kInvalid));
    TRY(require(project_id_is(pending.snapshot, state.local_project_id), kInvalid));
    TRY(require(same_optional_text(pending.base_revision, state.base_revision), kInvalid));
    // The pending version may trail the local one but must be newer than the acknowledged one.
    // With acknowledged 2 and local 5, pending versions 3, 4 and 5 pass, while 2 and 6 are
    // refused.
    return require(state.acknowledged_version < pending.local_version && pending.local_version <= state.local_version,
                   kInvalid);
}

// Leaves out every check that needs a snapshot. Of a pending mutation only the id is examined,
// which matches what serialize_canvas_status_answer writes.
OutboxResult<void> validate_canvas_status(const CanvasState& state, std::string_view account_id) {
    constexpr OutboxError kInvalid = OutboxError::StoredDataInvalid;
    TRY(require(state.account_id == account_id, OutboxError::OwnerMismatch));
    TRY(parse_outbox_identifier(state.canvas_id));
    TRY(parse_outbox_identifier(state.local_project_id));
    if (state.base_revision) TRY(check_cloud_revision(*state.base_revision));
    TRY(require(state.local_version >= 1 && state.local_version <= kMaxLocalVersion &&
                    state.acknowledged_version <= state.local_version,
                kInvalid));
    if (const auto& ack = state.last_acknowledgement) {
        TRY(parse_outbox_identifier(ack->mutation_id));
        TRY(check_cloud_revision(ack->revision));
    }
    if (!state.pending) return require(state.acknowledged_version == state.local_version, kInvalid);
    return parse_outbox_identifier(state.pending->mutation_id);
}

bool same_optional_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Two absent values are equal, but an absent one and an empty text are not. Once has_value()
    // agrees, a present `a` means `b` can be dereferenced as well.
    return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace pw
