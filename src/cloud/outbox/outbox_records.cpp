/*
 * Turns outbox records into JSON text and stored text back into records. Each writer builds its
 * object one key at a time, which fixes the order of the record's members, while nested values and
 * texts go through write_outbox_json. Reading runs the other way: parse with repeated keys
 * refused, check the key set, then take each member with its type checked, reporting failure as
 * StoredDataInvalid. A shortcut for pending mutations skips parsing a snapshot already at hand. It
 * relies on the writers giving the same bytes for the same record, so a change to a writer's key
 * order or spelling also changes which stored texts it accepts.
 */
#include "cloud/outbox/outbox_records.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "cloud/outbox/outbox_json.h"
#include "core/json_document.h"

namespace pw {
namespace {

// Used in both directions, for writing a reason and for reading one back. The names are stored
// text: after renaming one, rows holding the old name are refused by read_blocked_reason. A reason
// left out of this table would be written as "error" and so read back as Error.
constexpr std::array<std::pair<BlockedReason, std::string_view>, 5> kBlockedNames = {{
    {BlockedReason::NeedsLogin, "needs_login"},
    {BlockedReason::QuotaExceeded, "quota_exceeded"},
    {BlockedReason::Conflict, "conflict"},
    {BlockedReason::RemoteDeleted, "remote_deleted"},
    {BlockedReason::Error, "error"},
}};

constexpr OutboxError kInvalid = OutboxError::StoredDataInvalid;

// Goes through the JSON writer so that quotation marks, backslashes and control characters in the
// text come out escaped.
std::string json_text(std::string_view text) { return write_outbox_json(Json(std::string(text))); }

std::string json_optional_text(const std::optional<std::string>& text) {
    return text ? json_text(*text) : std::string("null");
}

// Appends `"key":` with the separator a member after the first needs.
void append_key(std::string& out, std::string_view key) {
    // An empty buffer gets the opening brace, and one that already holds a member gets a comma.
    // This works only if `out` contains nothing but this one object from its start: with other
    // text in front, the brace would be missing. The closing brace is left to the caller.
    out.push_back(out.size() > 1 ? ',' : '{');
    out.push_back('"');
    out.append(key);  // our own keys: plain ASCII, nothing to escape
    out.append("\":");
}

// Member access of one stored record object: the object holds no key outside
// `allowed`. A nullable member may be absent.
class RecordFields {
public:
    // The loop stops at the first key not in `allowed`, and a value that is no object never enters
    // it, so key() is asked only of object members. Missing keys are not noticed here; the getters
    // refuse those that are required.
    RecordFields(const Json& value, std::initializer_list<std::string_view> allowed) : value_(value) {
        valid_ = value.is_object();
        for (auto member = value.cbegin(); valid_ && member != value.cend(); ++member) {
            valid_ = std::find(allowed.begin(), allowed.end(), member.key()) != allowed.end();
        }
    }

    bool valid() const { return valid_; }

    // Null means the key is absent, while a stored JSON null gives a pointer to a null value. The
    // pointer leads into the parsed value and lasts no longer than it does.
    const Json* find(std::string_view key) const {
        const auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }

    // For required members: absent, null and non-text values are all refused.
    OutboxResult<std::string> text(std::string_view key) const {
        const Json* member = find(key);
        if (!member || !member->is_string()) return fail(kInvalid);
        return member->get<std::string>();
    }

    // Absent and null both succeed with an empty optional. Another type is still an error, so a
    // base revision of 7 is refused and not taken as none.
    OutboxResult<std::optional<std::string>> nullable_text(std::string_view key) const {
        const Json* member = find(key);
        if (!member || member->is_null()) return std::optional<std::string>();
        if (!member->is_string()) return fail(kInvalid);
        return std::optional<std::string>(member->get<std::string>());
    }

    // A JSON integer, never a number written with a fraction or an exponent.
    OutboxResult<std::uint64_t> count(std::string_view key) const {
        const Json* member = find(key);
        if (!member || !member->is_number_integer()) return fail(kInvalid);
        // Unsigned values are taken first because one above the signed 64-bit maximum would not
        // survive the signed read below. What remains is a signed integer: -3 is refused, and a
        // non-negative one is converted. No upper bound is applied here; the version limit belongs
        // to validate_canvas_state.
        if (member->is_number_unsigned()) return member->get<std::uint64_t>();
        const auto value = member->get<std::int64_t>();
        if (value < 0) return fail(kInvalid);
        return static_cast<std::uint64_t>(value);
    }

private:
    // Held by reference, so the value passed in must outlive this object.
    const Json& value_;
    bool valid_ = false;
};

OutboxResult<Json> parse_stored(std::string_view text) {
    // Whatever the parser objects to, repeated keys included, is reported as the same stored-data
    // error.
    auto parsed = read_json_unique_keys(text);
    if (!parsed) return fail(kInvalid);
    return std::move(*parsed);
}

}  // namespace

std::string_view blocked_reason_name(BlockedReason reason) {
    for (const auto& [value, name] : kBlockedNames) {
        if (value == reason) return name;
    }
    // Reached only for a value that is not in the table, so the writers still get a name the
    // reader knows.
    return "error";
}

// The match is exact, including case: "Needs_login" gives no reason.
std::optional<BlockedReason> blocked_reason_from_name(std::string_view name) {
    for (const auto& [value, known] : kBlockedNames) {
        if (known == name) return value;
    }
    return std::nullopt;
}

// The member order is part of the stored form. read_pending_mutation_over_latest compares this
// text byte for byte, so reordering the keys would make it miss snapshots stored in the earlier
// order.
std::string serialize_description_snapshot(const DescriptionSnapshot& snapshot) {
    std::string out;
    append_key(out, "project");
    out.append(write_outbox_json(snapshot.project));
    append_key(out, "contentFingerprint");
    out.append(json_text(snapshot.content_fingerprint));
    append_key(out, "serializedBytes");
    out.append(std::to_string(snapshot.serialized_bytes));
    out.push_back('}');
    return out;
}

std::string serialize_pending_mutation(const PendingMutation& pending) {
    std::string out = serialize_pending_mutation_head(pending);
    out.append(serialize_description_snapshot(pending.snapshot));
    out.push_back('}');
    return out;
}

namespace {

// Shared by the forms with and without a snapshot so that their leading members stay alike. A
// missing base revision is written as null, not left out, and the shortcut reader counts on that
// when it compares heads.
void append_pending_fields(std::string& out, const PendingMutation& pending) {
    append_key(out, "accountId");
    out.append(json_text(pending.account_id));
    append_key(out, "canvasId");
    out.append(json_text(pending.canvas_id));
    append_key(out, "mutationId");
    out.append(json_text(pending.mutation_id));
    append_key(out, "localVersion");
    out.append(std::to_string(pending.local_version));
    append_key(out, "baseRevision");
    out.append(json_optional_text(pending.base_revision));
}

std::string serialize_pending_without_snapshot(const PendingMutation& pending) {
    std::string out;
    append_pending_fields(out, pending);
    out.push_back('}');
    return out;
}

}  // namespace

std::string serialize_pending_mutation_head(const PendingMutation& pending) {
    std::string out;
    append_pending_fields(out, pending);
    // The key is left without a value, so the result is not JSON until the snapshot text and a
    // closing brace follow.
    append_key(out, "snapshot");
    return out;
}

std::string serialize_acknowledgement(const Acknowledgement& acknowledgement) {
    std::string out;
    append_key(out, "mutationId");
    out.append(json_text(acknowledgement.mutation_id));
    append_key(out, "revision");
    out.append(json_text(acknowledgement.revision));
    out.push_back('}');
    return out;
}

std::string serialize_blocked_reason(BlockedReason reason) { return json_text(blocked_reason_name(reason)); }

namespace {

// The members before `latest`.
void append_state_head(std::string& out, const CanvasState& state) {
    append_key(out, "accountId");
    out.append(json_text(state.account_id));
    append_key(out, "canvasId");
    out.append(json_text(state.canvas_id));
    append_key(out, "localProjectId");
    out.append(json_text(state.local_project_id));
    append_key(out, "localVersion");
    out.append(std::to_string(state.local_version));
    append_key(out, "acknowledgedVersion");
    out.append(std::to_string(state.acknowledged_version));
    append_key(out, "baseRevision");
    out.append(json_optional_text(state.base_revision));
}

// The members after `pending`, and the record's end.
void append_state_tail(std::string& out, const CanvasState& state) {
    append_key(out, "blocked");
    out.append(state.blocked ? serialize_blocked_reason(*state.blocked) : "null");
    append_key(out, "lastAcknowledgement");
    out.append(state.last_acknowledgement ? serialize_acknowledgement(*state.last_acknowledgement) : "null");
    out.push_back('}');
}

}  // namespace

std::string serialize_canvas_state_answer(const CanvasState& state, AnswerSnapshots snapshots) {
    const bool with_snapshots = snapshots == AnswerSnapshots::Included;
    std::string out;
    append_state_head(out, state);
    // Without snapshots the `latest` key is dropped altogether, not written as null. `pending` is
    // always present, as null, in full, or without its `snapshot` key.
    if (with_snapshots) {
        append_key(out, "latest");
        out.append(serialize_description_snapshot(state.latest));
    }
    append_key(out, "pending");
    if (!state.pending) {
        out.append("null");
    } else {
        out.append(with_snapshots ? serialize_pending_mutation(*state.pending)
                                  : serialize_pending_without_snapshot(*state.pending));
    }
    append_state_tail(out, state);
    return out;
}

std::string serialize_canvas_status_answer(const CanvasState& state) {
    std::string out;
    append_state_head(out, state);
    append_key(out, "pending");
    if (!state.pending) {
        out.append("null");
    } else {
        // Only the id of the pending mutation is read, and `latest` is not touched, so this works
        // on a state whose snapshots were not loaded. The result lacks keys that
        // pending_mutation_from_json requires.
        out.append("{\"mutationId\":");
        out.append(json_text(state.pending->mutation_id));
        out.push_back('}');
    }
    append_state_tail(out, state);
    return out;
}

std::string serialize_canvas_work_answer(const CanvasState& state) {
    return serialize_canvas_work_answer(state, state.pending ? serialize_pending_mutation(*state.pending) : "null");
}

// The pending text is inserted as it is, without a check, so it must be one complete JSON value.
// `state.pending` is ignored here, and the caller has to keep the two in agreement.
std::string serialize_canvas_work_answer(const CanvasState& state, std::string_view pending_text) {
    std::string out;
    // The pending text can be megabytes, so room is made for it once. The extra 128 is an estimate
    // for the other members, and the string still grows if they need more.
    out.reserve(pending_text.size() + 128);
    append_key(out, "canvasId");
    out.append(json_text(state.canvas_id));
    append_key(out, "pending");
    out.append(pending_text);
    append_key(out, "blocked");
    out.append(state.blocked ? serialize_blocked_reason(*state.blocked) : "null");
    out.push_back('}');
    return out;
}

// Checks shape and types only. Whether the fingerprint and byte count really belong to the project
// is decided by revalidate_snapshot.
OutboxResult<DescriptionSnapshot> description_snapshot_from_json(const Json& value) {
    const RecordFields fields(value, {"project", "contentFingerprint", "serializedBytes"});
    if (!fields.valid()) return fail(kInvalid);
    const Json* project = fields.find("project");
    if (!project || !project->is_object()) return fail(kInvalid);
    DescriptionSnapshot snapshot;
    snapshot.content_fingerprint = TRY(fields.text("contentFingerprint"));
    snapshot.serialized_bytes = TRY(fields.count("serializedBytes"));
    snapshot.project = *project;
    return snapshot;
}

OutboxResult<PendingMutation> pending_mutation_from_json(const Json& value) {
    const RecordFields fields(value,
                              {"accountId", "canvasId", "mutationId", "localVersion", "baseRevision", "snapshot"});
    if (!fields.valid()) return fail(kInvalid);
    // Checked for presence only, since description_snapshot_from_json refuses a null or any other
    // value that is not an object.
    const Json* snapshot = fields.find("snapshot");
    if (!snapshot) return fail(kInvalid);
    PendingMutation pending;
    pending.account_id = TRY(fields.text("accountId"));
    pending.canvas_id = TRY(fields.text("canvasId"));
    pending.mutation_id = TRY(fields.text("mutationId"));
    // Any unsigned 64-bit value passes, even 0; the range and its relation to the state's versions
    // are checked in validate_canvas_state.
    pending.local_version = TRY(fields.count("localVersion"));
    pending.base_revision = TRY(fields.nullable_text("baseRevision"));
    pending.snapshot = TRY(description_snapshot_from_json(*snapshot));
    return pending;
}

OutboxResult<Acknowledgement> acknowledgement_from_json(const Json& value) {
    const RecordFields fields(value, {"mutationId", "revision"});
    if (!fields.valid()) return fail(kInvalid);
    Acknowledgement acknowledgement;
    acknowledgement.mutation_id = TRY(fields.text("mutationId"));
    acknowledgement.revision = TRY(fields.text("revision"));
    return acknowledgement;
}

OutboxResult<DescriptionSnapshot> read_description_snapshot(std::string_view text) {
    return description_snapshot_from_json(TRY(parse_stored(text)));
}

OutboxResult<PendingMutation> read_pending_mutation(std::string_view text) {
    return pending_mutation_from_json(TRY(parse_stored(text)));
}

std::optional<PendingMutation> read_pending_mutation_over_latest(std::string_view text, std::string_view latest_text,
                                                                 const DescriptionSnapshot& latest) {
    // The text must be head, latest text and one closing brace. The size test comes first: it
    // keeps the subtraction below from wrapping, leaves at least one byte of head, and keeps
    // back() off an empty text. With a text of 300 bytes and a latest text of 200, the head is 99
    // bytes, the snapshot must fill bytes 99 to 298, and byte 299 is the brace.
    if (text.size() <= latest_text.size() + 1 || text.back() != '}') return std::nullopt;
    const std::string_view head = text.substr(0, text.size() - latest_text.size() - 1);
    if (text.substr(head.size(), latest_text.size()) != latest_text) return std::nullopt;
    // A null takes the snapshot's place, so only the short head is parsed, however large the
    // snapshot is.
    const auto value = parse_stored(std::string(head) + "null}");
    if (!value) return std::nullopt;
    const RecordFields fields(*value,
                              {"accountId", "canvasId", "mutationId", "localVersion", "baseRevision", "snapshot"});
    if (!fields.valid()) return std::nullopt;
    const auto account_id = fields.text("accountId");
    const auto canvas_id = fields.text("canvasId");
    const auto mutation_id = fields.text("mutationId");
    const auto local_version = fields.count("localVersion");
    const auto base_revision = fields.nullable_text("baseRevision");
    if (!account_id || !canvas_id || !mutation_id || !local_version || !base_revision) return std::nullopt;
    // The values follow the field order of PendingMutation, so reordering that struct means
    // changing this line too. The snapshot is copied from `latest`, which the caller must have
    // read from `latest_text`; that is not checked here.
    PendingMutation pending{*account_id, *canvas_id, *mutation_id, *local_version, *base_revision, latest};
    // Only the form this outbox writes: any other spelling is read the long way.
    if (serialize_pending_mutation_head(pending) != head) return std::nullopt;
    // The matching head ends in the `snapshot` key, which proves that the compared bytes were that
    // key's value and not part of something else.
    return pending;
}

OutboxResult<Acknowledgement> read_acknowledgement(std::string_view text) {
    return acknowledgement_from_json(TRY(parse_stored(text)));
}

OutboxResult<BlockedReason> read_blocked_reason(std::string_view text) {
    const Json value = TRY(parse_stored(text));
    // The type is tested before the text is borrowed, so null, numbers and arrays end up as no
    // reason and are refused like an unknown name.
    const auto reason = value.is_string() ? blocked_reason_from_name(value.get_ref<const std::string&>()) : std::nullopt;
    if (!reason) return fail(kInvalid);
    return *reason;
}

}  // namespace pw
