/*
 * Keeps the rooms in which a canvas is edited change by change: a parsed canvas in memory, backed
 * by SQLite tables for the room, its written canonical, its log and its checkpoints. Most requests
 * go through with_room, which loads the room from the canonical and the log after it and holds its
 * mutex for the work. append checks a change, applies it in memory and then logs it in a
 * transaction. enable, disable and restart move content between a room and the canvas's head
 * revision, and the account's used bytes follow. Where both locks are held, the registry's is
 * taken before a room's.
 */
#include "service/live_rooms.h"

#include <chrono>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "cloud/identifiers.h"
#include "core/random.h"
#include "core/sha256.h"
#include "service/asset_records.h"
#include "service/commit_manifest.h"
#include "service/http_answer.h"
#include "service/live_ops.h"
#include "service/store_sql.h"
#include "storage/workspace_document.h"

namespace pw::service {

using namespace store_sql;

namespace {

// live_changes has no generation in its key because start_room empties a canvas's log before
// numbering from 1 again. live_checkpoints has one, so that the checkpoint at seq 0 of a restarted
// room does not replace that of the generation before. The unique mutation_id is what append looks
// a resent change up by.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS live_rooms (
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  generation INTEGER NOT NULL,
  live INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  base_revision TEXT NOT NULL,
  counted_bytes INTEGER NOT NULL,
  last_change_at INTEGER NOT NULL,
  last_checkpoint_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, canvas_id)
);
-- Apart from the room's row, which every change updates: a canvas of
-- megabytes rewritten with each change would make a change cost the canvas.
CREATE TABLE IF NOT EXISTS live_canonicals (
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  canonical TEXT NOT NULL,
  canonical_seq INTEGER NOT NULL,
  known_bindings TEXT NOT NULL,
  PRIMARY KEY (account_id, canvas_id)
);
CREATE TABLE IF NOT EXISTS live_changes (
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  mutation_id TEXT NOT NULL,
  author TEXT NOT NULL,
  ops TEXT NOT NULL,
  assets TEXT NOT NULL,
  body_digest TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, canvas_id, seq),
  UNIQUE (account_id, canvas_id, mutation_id)
);
CREATE TABLE IF NOT EXISTS live_checkpoints (
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  generation INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  manifest TEXT NOT NULL,
  PRIMARY KEY (account_id, canvas_id, generation, seq)
);
)sql";

// These two bound the log that read_room has to replay. No timer runs: append tests them as a
// change comes in. With the canonical at seq 100, changes 101 to 163 may be in the log alone, and
// 164 writes it again.
constexpr std::int64_t kCanonicalEveryChanges = 64;
constexpr std::int64_t kCanonicalEveryMillis = 5'000;
// In seconds, like the now that requests pass in, whereas the canonical's interval above is in
// milliseconds of the steady clock.
constexpr std::int64_t kCheckpointEverySeconds = 600;
constexpr std::size_t kPageChanges = 1'000;
// 4 MiB, or 4,194,304 bytes, for one answer of changes_after; whichever of the two page limits is
// met first ends the page.
constexpr std::size_t kPageBytes = 4u << 20;
// Touches kept in memory per room. conflicts reads the log for changes older than these, so a
// smaller number costs time and not correctness.
constexpr std::size_t kRecentTouches = 4'096;
constexpr std::size_t kValidationBatch = 10'000;

// A steady clock does not jump when the system time is set. Its values mean nothing to another run
// of the process, so they are not stored, and read_room takes a new one.
std::int64_t steady_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// These return the error value itself, so that one line can be returned from functions with
// different result types.
auto not_found() { return fail_with(404, "not_found"); }
auto bad_request() { return fail_with(400, "invalid_request"); }
auto invalid_binding() { return fail_with(422, "invalid_asset_binding"); }

// The ids a change touches, and whether it renames: two changes conflict
// when they share an id or both rename.
struct Touch {
    // Ids of items added, removed, set or listed in an order. An id counts even when the canvas
    // holds no such item.
    std::unordered_set<std::string> ids;
    bool rename = false;

    // Looks the ids of the smaller set up in the larger: a change of 2 items against one of 500
    // costs at most 2 lookups.
    bool meets(const Touch& other) const {
        if (rename && other.rename) return true;
        const Touch& small = ids.size() <= other.ids.size() ? *this : other;
        const Touch& large = &small == this ? other : *this;
        for (const auto& id : small.ids) {
            if (large.ids.count(id)) return true;
        }
        return false;
    }
};

// Null when the value is missing or is not text. The result points into the object and must not
// outlive it or a change to it.
const std::string* text_of(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// An order touches each id it lists, so it conflicts with a set on any one of them. Operations it
// cannot read add nothing; append has checked their shapes by then, and read_room passes in
// operations that were logged after that check.
Touch touch_of(const Json& ops) {
    Touch touch;
    if (!ops.is_array()) return touch;
    for (const auto& op : ops) {
        const std::string* type = text_of(op, "type");
        if (!type) continue;
        if (*type == "rename") {
            touch.rename = true;
        } else if (*type == "add") {
            if (const auto it = op.find("item"); it != op.end()) {
                if (const std::string* id = text_of(*it, "id")) touch.ids.insert(*id);
            }
        } else if (*type == "remove" || *type == "set") {
            if (const std::string* id = text_of(op, "id")) touch.ids.insert(*id);
        } else if (*type == "order") {
            const auto ids = op.find("ids");
            if (ids == op.end() || !ids->is_array()) continue;
            for (const auto& id : *ids) {
                if (id.is_string()) touch.ids.insert(id.get<std::string>());
            }
        }
    }
    return touch;
}

// Makes an unknown key fail the request instead of being ignored, so that a client learns its
// field had no effect.
bool has_only(const Json& object, std::initializer_list<std::string_view> keys) {
    for (const auto& [name, value] : object.items()) {
        bool known = false;
        for (const auto key : keys) known = known || name == key;
        if (!known) return false;
    }
    return true;
}

bool is_string_array(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& entry : value) {
        if (!entry.is_string()) return false;
    }
    return true;
}

// The five kinds of operation in their shapes, "set" with only the fields
// operations carry, and on a text item content and its runs together.
Result<void> check_op_shape(const Json& op, const LiveCanvas& canvas,
                            std::unordered_map<std::string, std::string>& added_types) {
    // The checks run operation by operation against the canvas as it stood before the change. They
    // judge shape alone: whether the resulting items keep the canvas rules is left to
    // check_touched.
    const std::string* type = text_of(op, "type");
    if (!type) return bad_request();
    if (*type == "rename") {
        if (!has_only(op, {"type", "name"}) || !text_of(op, "name")) return bad_request();
    } else if (*type == "add") {
        const auto item = op.find("item");
        if (!has_only(op, {"type", "item"}) || item == op.end() || !text_of(*item, "id") || !text_of(*item, "type")) {
            return bad_request();
        }
        // An item added earlier in the same change is not on the canvas yet, so its type is noted
        // here for a set that follows.
        added_types[*text_of(*item, "id")] = *text_of(*item, "type");
    } else if (*type == "remove") {
        if (!has_only(op, {"type", "id"}) || !text_of(op, "id")) return bad_request();
    } else if (*type == "set") {
        const auto fields = op.find("fields");
        if (!has_only(op, {"type", "id", "fields"}) || !text_of(op, "id") || fields == op.end() ||
            !fields->is_object()) {
            return bad_request();
        }
        // LiveCanvas::apply would skip such a field without a word, and the sender's canvas would
        // then differ from the room's. Refusing it here keeps them the same.
        for (const auto& [name, value] : fields->items()) {
            if (!is_live_item_field(name)) return bad_request();
        }
        const std::string& id = *text_of(op, "id");
        // Stays empty for an id that is neither on the canvas nor added by this change. Such a set
        // passes here and apply leaves the canvas as it was.
        std::string item_type;
        if (const Json* item = canvas.item(id)) {
            if (const std::string* t = text_of(*item, "type")) item_type = *t;
        }
        // The added type goes before the canvas's: a change may remove an item and add one of
        // another type under the same id, then set its fields.
        if (const auto added = added_types.find(id); added != added_types.end()) item_type = added->second;
        // Both or neither may be present. Content sent without its runs would leave the item's old
        // runs beside the new text.
        if (item_type == "text" && fields->contains("content") != fields->contains("textRuns")) return bad_request();
    } else if (*type == "order") {
        if (!has_only(op, {"type", "ids"}) || !op.contains("ids") || !is_string_array(op["ids"])) return bad_request();
    } else {
        return bad_request();
    }
    return {};
}

// One bad entry refuses the whole list. Sizes run from 1 to kMaxAssetBytes, and a local name may
// appear once, though two local names may bind the same asset.
Result<std::vector<AssetBinding>> read_bindings(const Json& assets) {
    std::vector<AssetBinding> bindings;
    // A list of the wrong kind is a malformed request (400), while a list with a bad entry is an
    // invalid binding (422).
    if (!assets.is_array()) return bad_request();
    std::set<std::string> named;
    for (const auto& entry : assets) {
        const std::string* local = text_of(entry, "localAssetId");
        const std::string* asset = text_of(entry, "assetId");
        const auto bytes = json_int64_field(entry, "bytes");
        if (!local || !is_stored_asset_name(*local) || !asset || !is_canonical_uuid(*asset) || !bytes || *bytes < 1 ||
            *bytes > kMaxAssetBytes || !named.insert(*local).second) {
            return invalid_binding();
        }
        bindings.push_back({*local, *asset, *bytes});
    }
    return bindings;
}

Json binding_json(const AssetBinding& b) {
    return {{"localAssetId", b.local_asset_id}, {"assetId", b.asset_id}, {"bytes", b.bytes}};
}

Json bindings_json(const std::vector<AssetBinding>& bindings) {
    Json list = Json::array();
    for (const auto& b : bindings) list.push_back(binding_json(b));
    return list;
}

// For lists read back from the store. It applies the same checks as for a request, and a list that
// fails them gives no bindings at all, not the good part of it.
std::vector<AssetBinding> bindings_from(const Json& list) {
    auto read = read_bindings(list);
    return read ? *read : std::vector<AssetBinding>();
}

struct CanvasHead {
    bool removed = false;
    std::string revision;
    // Filled when the manifest was asked for and the canvas is not removed; null otherwise.
    Json manifest;
};

// Most requests only need to know the canvas is there: its head manifest
// (megabytes for a large canvas) is read only when asked for.
enum class ManifestRead { Skip, Read };

Result<std::optional<CanvasHead>> canvas_head(sqlite3* db, const LiveRoomKey& key,
                                              ManifestRead want = ManifestRead::Skip) {
    if (want == ManifestRead::Skip) {
        // No row gives an empty optional, which callers keep apart from a canvas that is there but
        // marked removed.
        Statement s = TRY(query(db, "SELECT removed, head_revision FROM canvases WHERE account_id = ? AND id = ?",
                                key.account_id, key.canvas_id));
        if (!TRY(next(s))) return std::optional<CanvasHead>();
        return std::optional<CanvasHead>(CanvasHead{s.column_int(0) != 0, std::string(s.column_text(1)), Json()});
    }
    // The left join keeps the canvas's row even when its revision has none, so the removed flag
    // can still be read.
    Statement s = TRY(query(db,
                            "SELECT c.removed, c.head_revision, r.manifest FROM canvases c "
                            "LEFT JOIN revisions r ON r.revision = c.head_revision "
                            "WHERE c.account_id = ? AND c.id = ?",
                            key.account_id, key.canvas_id));
    if (!TRY(next(s))) return std::optional<CanvasHead>();
    CanvasHead head{s.column_int(0) != 0, std::string(s.column_text(1)), Json()};
    // A removed canvas is returned before its manifest is parsed, so that present_head can answer
    // 410 for it whatever the manifest holds.
    if (!head.removed) {
        auto manifest = parse_json(s.column_text(2));
        if (!manifest || !manifest->is_object()) return fail(std::string(kStoreFailed));
        head.manifest = std::move(*manifest);
    }
    return std::optional<CanvasHead>(std::move(head));
}

// The gate for requests that need a canvas: 404 when the account has none of that id, 410 when it
// had one that was removed.
Result<CanvasHead> present_head(sqlite3* db, const LiveRoomKey& key, ManifestRead want = ManifestRead::Skip) {
    auto head = TRY(canvas_head(db, key, want));
    if (!head) return not_found();
    if (head->removed) return fail_with(410, "canvas_removed");
    return std::move(*head);
}

// The manifest as rooms send it and count it. The two version fields of stored_manifest are not in
// it, so a room's counted bytes differ from the size of the revision made from it.
Json manifest_of(std::string_view canvas_id, Json project, const std::vector<AssetBinding>& bindings) {
    return {{"canvasId", canvas_id}, {"project", std::move(project)}, {"assets", bindings_json(bindings)}};
}

// The stored manifest of a revision, as commits store them.
Json stored_manifest(std::string_view canvas_id, Json project, const std::vector<AssetBinding>& bindings) {
    Json manifest = manifest_of(canvas_id, std::move(project), bindings);
    manifest["syncProtocolVersion"] = 1;
    manifest["contentSchemaVersion"] = 3;
    return manifest;
}

// A room that takes edits holds the canvas's content in place of its head
// revision, so usedBytes counts the room's head and not that revision too.
Result<std::int64_t> head_revision_bytes(sqlite3* db, const LiveRoomKey& key) {
    // Zero when the canvas or its head revision has no row. Callers take this off a live room's
    // size, as the revision is still counted in usedBytes: a head of 700 bytes and a room of 900
    // add 200 for the room, 900 in all.
    Statement s = TRY(query(db,
                            "SELECT coalesce(r.manifest_bytes, 0) FROM canvases c LEFT JOIN revisions r "
                            "ON r.account_id = c.account_id AND r.revision = c.head_revision "
                            "WHERE c.account_id = ? AND c.id = ?",
                            key.account_id, key.canvas_id));
    if (!TRY(next(s))) return std::int64_t(0);
    return s.column_int(0);
}

// A revision for the canvas's head: 32 hexadecimal digits.
std::string new_revision_text() {
    // A UUID's 36 characters less its four dashes.
    std::string text = random_uuid_v4(system_random());
    std::erase(text, '-');
    return text;
}

}  // namespace

// One room in memory, read and changed under its own mutex. Its counters mirror the live_rooms
// row, so code that changes them ahead of a commit must put them back, or have the room dropped,
// when the commit fails.
struct LiveRooms::Room {
    std::mutex mutex;
    LiveRoomKey key;
    bool gone = false;  // dropped from the registry: load it again
    // Starts at 0 and goes up by one each time start_room runs on an existing room. A client's seq
    // means something only together with it, since seq starts again too.
    std::int64_t generation = 0;
    bool live = true;
    // Number of the last change logged in this generation, 0 when there is none yet.
    std::int64_t seq = 0;
    // The head revision the room was started from, or after disable the revision that was made
    // from the room.
    std::string base_revision;
    std::unique_ptr<LiveCanvas> canvas;
    // Every binding the room has been given in this generation, also those that no item uses now.
    // An item that brings such an asset back needs no new binding.
    std::vector<AssetBinding> known;
    std::unordered_map<std::string, int> asset_uses;  // local asset id -> items using it
    // The seq at which the stored canonical was written. The changes after it, up to seq, are what
    // a load replays from the log.
    std::int64_t canonical_seq = 0;
    std::int64_t canonical_written_ms = 0;
    // The size of the room's manifest as last entered in the account's used bytes; append charges
    // the difference from it.
    std::int64_t counted_bytes = 0;
    std::int64_t last_change_at = 0;
    std::int64_t last_checkpoint_at = 0;
    std::deque<Touch> recent;  // of seq - recent.size() + 1 .. seq

    // The pointer goes into known, so it must not be kept across an insertion there.
    const AssetBinding* known_binding(std::string_view local) const {
        for (const auto& b : known) {
            if (b.local_asset_id == local) return &b;
        }
        return nullptr;
    }

    // Follows the order of known and not of the items, so reordering items does not change the
    // list.
    std::vector<AssetBinding> used_bindings() const {
        std::vector<AssetBinding> used;
        for (const auto& b : known) {
            if (const auto it = asset_uses.find(b.local_asset_id); it != asset_uses.end() && it->second > 0) {
                used.push_back(b);
            }
        }
        return used;
    }

    // Takes a null item so that append can count an id before and after a change without asking
    // whether the item exists on that side.
    void count_asset(const Json* item, int delta) {
        if (!item) return;
        if (const std::string* asset = text_of(*item, "assetId")) {
            // Entries that reach 0 are erased, as append wants a binding for each name left in the
            // map. With the entry kept, an asset no item uses would still need one.
            if ((asset_uses[*asset] += delta) == 0) asset_uses.erase(*asset);
        }
    }

    // A pass over the whole canvas, for loading and starting a room; append adjusts the counts for
    // the touched items alone.
    void recount_assets() {
        asset_uses.clear();
        const Json project = canvas->project();
        for (const auto& item : project["items"]) count_asset(&item, 1);
    }

    std::size_t manifest_bytes() const {
        // The frame is written with the project as the number 0, one character, which is then
        // swapped for the canvas's kept length. A frame of 120 bytes and a canvas of 5,000 give
        // 120 - 1 + 5,000 = 5,119.
        const Json frame = manifest_of(key.canvas_id, 0, used_bindings());
        return to_json_text(frame).size() - 1 + canvas->serialized_bytes();
    }

    Json manifest() const { return manifest_of(key.canvas_id, canvas->project(), used_bindings()); }

    // Where a client starts from: the canvas as of seq, after which it asks changes_after for what
    // follows that seq.
    Json cursor() const {
        return {{"seq", seq},
                {"generation", generation},
                {"baseRevision", base_revision},
                {"live", live},
                {"manifest", manifest()}};
    }

    // The third field is the canvas's removed flag. remove drops the room together with the
    // canvas, so a room that is found reports false; without a room, state takes the flag from the
    // canvas's row.
    LiveRoomState room_state() const { return {true, live, false, generation, seq}; }
};

namespace {

using Room = LiveRooms::Room;

// Runs inside the caller's transaction. The room's seq and canvas must already be those to be
// recorded, since both are taken from memory.
Result<void> write_checkpoint(sqlite3* db, Room& room, std::int64_t now) {
    // A second checkpoint at the same generation and seq replaces the first, with the later time.
    TRY(run(db,
            "INSERT OR REPLACE INTO live_checkpoints (account_id, canvas_id, seq, generation, created_at, manifest) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            room.key.account_id, room.key.canvas_id, room.seq, room.generation, now, to_json_text(room.manifest())));
    // Drops what is older than the account's history_days: with 7 days, rows made before now -
    // 604,800 seconds. The condition on seq spares the row just written, and leaving out the
    // generation lets rows of earlier generations age out too.
    TRY(run(db,
            "DELETE FROM live_checkpoints WHERE account_id = ? AND canvas_id = ? AND seq <> ? AND created_at < "
            "? - 86400 * (SELECT history_days FROM accounts WHERE id = ?)",
            room.key.account_id, room.key.canvas_id, room.seq, now, room.key.account_id));
    room.last_checkpoint_at = now;
    return run(db, "UPDATE live_rooms SET last_checkpoint_at = ? WHERE account_id = ? AND canvas_id = ?", now,
               room.key.account_id, room.key.canvas_id);
}

// Stores the known bindings and not just the used ones, so that a loaded room accepts the same
// assets as the one in memory. The caller must have set seq to match the canvas, or a load would
// replay a change twice or miss one.
Result<void> write_canonical(sqlite3* db, Room& room) {
    TRY(run(db,
            "INSERT OR REPLACE INTO live_canonicals (account_id, canvas_id, canonical, canonical_seq, "
            "known_bindings) VALUES (?, ?, ?, ?, ?)",
            room.key.account_id, room.key.canvas_id, to_json_text(room.canvas->project()), room.seq,
            to_json_text(bindings_json(room.known))));
    room.canonical_seq = room.seq;
    room.canonical_written_ms = steady_millis();
    return {};
}

// A new room, or the room started again at a new generation, from the head.
Result<void> start_room(sqlite3* db, Room& room, const CanvasHead& head, std::int64_t generation, std::int64_t now,
                        bool exists) {
    // Expects a head read with its manifest, inside the caller's transaction. It changes the room
    // in memory as it goes, so after a failure the room no longer matches its rows.
    const Json& project = head.manifest["project"];
    // A live room restarted on the same head held it in place of the revision.
    const std::int64_t counted_before = exists && room.live ? room.counted_bytes : 0;
    // Read, like the two figures of what the room counted before, ahead of the assignments below:
    // those set live and would make a paused room look as if it had been counted.
    const std::int64_t head_bytes = TRY(head_revision_bytes(db, room.key));
    const std::int64_t stood_in_before = exists && room.live ? head_bytes : 0;
    room.generation = generation;
    room.live = true;
    room.seq = 0;
    room.base_revision = head.revision;
    room.canvas = std::make_unique<LiveCanvas>(project);
    room.known = bindings_from(head.manifest.value("assets", Json::array()));
    room.recount_assets();
    room.recent.clear();
    room.last_change_at = now;
    // Seq starts at 0 again, and rows left from the former generation would clash with the new
    // ones on their key.
    TRY(run(db, "DELETE FROM live_changes WHERE account_id = ? AND canvas_id = ?", room.key.account_id,
            room.key.canvas_id));
    room.counted_bytes = std::int64_t(room.manifest_bytes());
    TRY(AssetRecords::add_used_bytes(db, room.key.account_id,
                                     (room.counted_bytes - head_bytes) - (counted_before - stood_in_before)));
    if (exists) {
        TRY(run(db,
                "UPDATE live_rooms SET generation = ?, live = 1, seq = 0, base_revision = ?, counted_bytes = ?, "
                "last_change_at = ? WHERE account_id = ? AND canvas_id = ?",
                generation, head.revision, room.counted_bytes, now, room.key.account_id, room.key.canvas_id));
    } else {
        // Only a new room raises the account's count of live canvases; a restarted one was counted
        // when it was made. Pausing leaves the count alone, and remove takes it down.
        TRY(run(db,
                "INSERT INTO live_rooms (account_id, canvas_id, generation, live, seq, base_revision, "
                "counted_bytes, last_change_at, last_checkpoint_at) VALUES (?, ?, ?, 1, 0, ?, ?, ?, ?)",
                room.key.account_id, room.key.canvas_id, generation, head.revision, room.counted_bytes, now, now));
        TRY(run(db, "UPDATE accounts SET live_canvas_count = live_canvas_count + 1 WHERE id = ?",
                room.key.account_id));
    }
    // read_room joins the room's row with its canonical, so a room without one would be read as no
    // room at all.
    TRY(write_canonical(db, room));
    // This checkpoint at seq 0 is the state that audit replays the log from.
    return write_checkpoint(db, room, now);
}

// The head as a new revision of the canvas, as a commit would store it.
Result<std::string> store_revision(sqlite3* db, Room& room, std::int64_t now, std::string_view revision) {
    // Holds the used bindings only: a revision lists what its items need, while the room goes on
    // knowing the rest.
    const std::string text =
        to_json_text(stored_manifest(room.key.canvas_id, room.canvas->project(), room.used_bindings()));
    // No client sent this commit, so it gets a mutation id of its own, shared by the revision,
    // mutation and change rows.
    const std::string mutation_id = random_uuid_v4(system_random());
    const std::string name = room.canvas->header().value("name", "");
    TRY(run(db,
            "INSERT INTO revisions (revision, canvas_id, account_id, mutation_id, manifest, manifest_bytes, "
            "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            revision, room.key.canvas_id, room.key.account_id, mutation_id, text, std::int64_t(text.size()), now));
    // A rename in the room changes its header alone; here the name reaches the canvas's own row.
    TRY(run(db, "UPDATE canvases SET head_revision = ?, name = ?, updated_at = ? WHERE account_id = ? AND id = ?",
            revision, name, now, room.key.account_id, room.key.canvas_id));
    TRY(run(db,
            "INSERT INTO mutations (account_id, mutation_id, operation, canvas_id, result_id, body_digest, "
            "created_at) VALUES (?, ?, 'commit_manifest', ?, ?, '', ?)",
            room.key.account_id, mutation_id, room.key.canvas_id, revision, now));
    TRY(run(db,
            "INSERT INTO changes (account_id, canvas_id, revision, mutation_id, created_at) VALUES (?, ?, ?, ?, ?)",
            room.key.account_id, room.key.canvas_id, revision, mutation_id, now));
    // Charges the revision in full. What the room counted in its place is taken off by disable.
    TRY(AssetRecords::add_used_bytes(db, room.key.account_id, std::int64_t(text.size())));
    return std::string(revision);
}

// Covers the changes after the first seq up to and including the last. Merging them into one touch
// loses nothing: something meets the union exactly when it meets one of the parts.
Result<Touch> stored_touch(sqlite3* db, const LiveRoomKey& key, std::int64_t after, std::int64_t through) {
    Statement s = TRY(query(db,
                            "SELECT ops FROM live_changes WHERE account_id = ? AND canvas_id = ? AND seq > ? "
                            "AND seq <= ? ORDER BY seq",
                            key.account_id, key.canvas_id, after, through));
    Touch all;
    while (TRY(next(s))) {
        auto ops = parse_json(s.column_text(0));
        if (!ops) return fail(std::string(kStoreFailed));
        Touch t = touch_of(*ops);
        all.rename = all.rename || t.rename;
        all.ids.insert(t.ids.begin(), t.ids.end());
    }
    return all;
}

// Whether a change after base_seq touched what this one touches.
Result<bool> conflicts(sqlite3* db, const Room& room, std::int64_t base_seq, const Touch& touch) {
    // A change made on the latest seq has seen everything and cannot conflict.
    if (base_seq >= room.seq) return false;
    // recent[0] is the change numbered recent_from + 1. At seq 10 with four kept, recent_from is 6
    // and change 7 has index 7 - 6 - 1 = 0. A base of 8 looks at 9 and 10 here; a base of 3 looks
    // at 7 to 10 here and at 4 to 6 in the log.
    const std::int64_t recent_from = room.seq - std::int64_t(room.recent.size());
    for (std::int64_t s = std::max(base_seq, recent_from) + 1; s <= room.seq; ++s) {
        if (room.recent[std::size_t(s - recent_from - 1)].meets(touch)) return true;
    }
    if (base_seq >= recent_from) return false;
    return TRY(stored_touch(db, room.key, base_seq, recent_from)).meets(touch);
}

// The touched items against the canvas rules, without the rest of the
// canvas: the header with those items, in batches the item cap allows.
Result<void> check_touched(const LiveCanvas& canvas, const Touch& touch) {
    // Relies on the untouched items having passed before, which read_room ensures by validating
    // the whole canonical when it loads one.
    Json probe = canvas.header();
    probe["items"] = Json::array();
    auto check = [&]() -> Result<void> {
        if (!validate_project(probe)) return fail_with(422, "invalid_project");
        probe["items"] = Json::array();
        return {};
    };
    for (const auto& id : touch.ids) {
        // Runs after the change was applied, so an id that the change removed is no longer found
        // and needs no check.
        if (const Json* item = canvas.item(id)) probe["items"].push_back(*item);
        if (probe["items"].size() >= kValidationBatch) TRY(check());
    }
    // Also runs with no items gathered, which is how the new name of a change that only renames
    // gets checked.
    TRY(check());
    // The probe holds some of the items at most, so the cap on the whole canvas is tested on its
    // own.
    if (canvas.item_count() > kMaxItemsPerProject) return fail_with(422, "invalid_project");
    return {};
}

// A null room means that none is stored, which is not an error; a room that cannot be put together
// again is one.
Result<std::unique_ptr<Room>> read_room(sqlite3* db, const LiveRoomKey& key) {
    Statement s = TRY(query(db,
                            "SELECT r.generation, r.live, r.seq, r.base_revision, c.canonical, c.canonical_seq, "
                            "c.known_bindings, r.counted_bytes, r.last_change_at, r.last_checkpoint_at "
                            "FROM live_rooms r JOIN live_canonicals c ON c.account_id = r.account_id "
                            "AND c.canvas_id = r.canvas_id WHERE r.account_id = ? AND r.canvas_id = ?",
                            key.account_id, key.canvas_id));
    if (!TRY(next(s))) return std::unique_ptr<Room>();
    auto room = std::make_unique<Room>();
    room->key = key;
    room->generation = s.column_int(0);
    room->live = s.column_int(1) != 0;
    room->seq = s.column_int(2);
    room->base_revision = std::string(s.column_text(3));
    auto canonical = parse_json(s.column_text(4));
    auto known = parse_json(s.column_text(6));
    // The one check of the whole canvas. append validates just what a change touches and builds on
    // this.
    if (!canonical || !known || !validate_project(*canonical)) return fail(std::string(kStoreFailed));
    room->canonical_seq = s.column_int(5);
    room->known = bindings_from(*known);
    room->counted_bytes = s.column_int(7);
    room->last_change_at = s.column_int(8);
    room->last_checkpoint_at = s.column_int(9);
    room->canvas = std::make_unique<LiveCanvas>(std::move(*canonical));
    // The log after the written canonical.
    Statement tail = TRY(query(db,
                               "SELECT seq, ops, assets FROM live_changes WHERE account_id = ? AND canvas_id = ? "
                               "AND seq > ? ORDER BY seq",
                               key.account_id, key.canvas_id, room->canonical_seq));
    // The log has to go on without a gap: a canonical at 64 must be followed by 65, 66 and so on
    // up to the room's seq. A missing row would give a canvas that no client has.
    std::int64_t expected = room->canonical_seq;
    while (TRY(next(tail))) {
        auto ops = parse_json(tail.column_text(1));
        auto assets = parse_json(tail.column_text(2));
        if (tail.column_int(0) != ++expected || !ops || !assets) return fail(std::string(kStoreFailed));
        room->canvas->apply_all(*ops);
        for (auto& b : bindings_from(*assets)) {
            // The first binding of a name stays, as in append, which logs just the bindings that
            // were new.
            if (!room->known_binding(b.local_asset_id)) room->known.push_back(std::move(b));
        }
        // Touches are kept for the replayed changes alone. Their number still equals the distance
        // back from seq, which is what conflicts reckons its indexes from.
        room->recent.push_back(touch_of(*ops));
        if (room->recent.size() > kRecentTouches) room->recent.pop_front();
    }
    if (expected != room->seq) return fail(std::string(kStoreFailed));
    room->recount_assets();
    // The time of the real writing is not stored, so the interval counts from the load.
    room->canonical_written_ms = steady_millis();
    return room;
}

}  // namespace

Result<std::unique_ptr<LiveRooms>> LiveRooms::open(Store& store) {
    // The tables are created if missing, in one transaction, so opening a store that has them
    // already changes nothing.
    auto created = store.with_connection([](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        TRY(or_store_failed(sqlite_exec(db, kSchema)));
        return store_sql::commit(tx);
    });
    if (!created) return tl::unexpected(created.error());
    return std::unique_ptr<LiveRooms>(new LiveRooms(store));
}

// An error is ignored because nothing is lost by it: the changes are in the log, and the next load
// replays more of them.
LiveRooms::~LiveRooms() { (void)flush(); }

// Called after with_room has returned and let go of the room, so a listener that asks for the room
// again does not wait on its own caller.
void LiveRooms::changed(const LiveRoomKey& key) const {
    if (listener_) listener_(key);
}

// The registry stays locked while the room is read, so two requests for the same canvas cannot
// each build a Room. That none is stored is not remembered, and the next request looks again.
Result<std::shared_ptr<Room>> LiveRooms::load(const LiveRoomKey& key) {
    std::lock_guard lock(rooms_mutex_);
    if (const auto it = rooms_.find(key); it != rooms_.end()) return it->second;
    std::unique_ptr<Room> room = TRY(store_.with_connection([&](sqlite3* db) { return read_room(db, key); }));
    if (!room) return std::shared_ptr<Room>();
    std::shared_ptr<Room> shared(std::move(room));
    rooms_.emplace(key, shared);
    return shared;
}

// Takes the registry's lock, so a caller must have let go of the room's: open_room holds the
// registry while it waits for a room, and the two would block each other.
void LiveRooms::drop(const LiveRoomKey& key) {
    std::lock_guard lock(rooms_mutex_);
    if (const auto it = rooms_.find(key); it != rooms_.end()) {
        it->second->gone = true;
        rooms_.erase(it);
    }
}

// Writes no canonicals, unlike flush; the rooms come back from the stored canonicals and the log.
void LiveRooms::forget() {
    std::lock_guard lock(rooms_mutex_);
    for (auto& [key, room] : rooms_) room->gone = true;
    rooms_.clear();
}

// Runs `work` with the room locked (null when there is none); a room
// dropped meanwhile is loaded again.
template <class Work>
static auto with_room(LiveRooms& rooms, const LiveRoomKey& key, Result<std::shared_ptr<Room>> (LiveRooms::*load)(const LiveRoomKey&), Work work)
    -> decltype(work(static_cast<Room*>(nullptr))) {
    // Between load returning and the lock being taken another request may drop the room, so the
    // flag is tested under the lock and the loop starts over. For a null room the work runs with
    // no lock held.
    for (;;) {
        std::shared_ptr<Room> room = TRY((rooms.*load)(key));
        if (!room) return work(nullptr);
        std::lock_guard lock(room->mutex);
        if (room->gone) continue;
        return work(room.get());
    }
}

Result<Json> LiveRooms::open_room(const LiveRoomKey& key, std::string_view base_revision, std::int64_t now) {
    // Under the registry's lock, so that racing opens make one room.
    std::lock_guard registry(rooms_mutex_);
    // The room is in memory already. Opening it again changes nothing and answers its cursor,
    // provided that it is live and the caller names the base it stands on.
    if (const auto it = rooms_.find(key); it != rooms_.end()) {
        Room& room = *it->second;
        std::lock_guard lock(room.mutex);
        // Asked although the room exists, since its canvas may be missing or marked removed in the
        // store.
        TRY(store_.with_connection([&](sqlite3* db) { return present_head(db, key); }));
        if (!room.live) return fail_with(409, "live_disabled");
        if (base_revision != room.base_revision) return fail_with(412, "precondition_failed");
        return room.cursor();
    }
    auto making = store_.with_connection([&](sqlite3* db) -> Result<std::unique_ptr<Room>> {
        Transaction tx = TRY(begin_write(db));
        const CanvasHead head = TRY(present_head(db, key, ManifestRead::Read));
        // Stored but not in memory: returned as it is, with nothing written in this transaction.
        // The checks on live and base follow below, once it is registered.
        if (auto existing = TRY(read_room(db, key))) return existing;
        // A new room starts from the head, so the caller must have seen that very revision.
        if (base_revision != head.revision) return fail_with(412, "precondition_failed");
        Statement limit =
            TRY(query(db, "SELECT live_canvas_limit, live_canvas_count FROM accounts WHERE id = ?", key.account_id));
        // A null limit means no limit. With a limit of 3 the fourth room is refused, as the count
        // is then 3. Read in the write transaction, so that no other open can slip in between the
        // test and the raised count.
        if (TRY(next(limit)) && limit.column_optional_int(0) && limit.column_int(1) >= *limit.column_optional_int(0)) {
            return fail_with(403, "live_canvas_limit");
        }
        auto room = std::make_unique<Room>();
        room->key = key;
        TRY(start_room(db, *room, head, 0, now, false));
        // Committed before the room goes into the registry, so no request can find a room there
        // that has no rows.
        TRY(store_sql::commit(tx));
        return room;
    });
    if (!making) return tl::unexpected(making.error());
    std::shared_ptr<Room> room(std::move(*making));
    rooms_.emplace(key, room);
    // The same answers as for a room found in memory. A room just made passes both.
    if (!room->live) return fail_with(409, "live_disabled");
    if (base_revision != room->base_revision) return fail_with(412, "precondition_failed");
    return room->cursor();
}

Result<Json> LiveRooms::snapshot(const LiveRoomKey& key) {
    return with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<Json> {
        // A room carries its own content, so the large head manifest is read just for a canvas
        // that has none.
        const CanvasHead head = TRY(store_.with_connection([&](sqlite3* db) {
            return present_head(db, key, room ? ManifestRead::Skip : ManifestRead::Read);
        }));
        if (room) return room->cursor();
        // A canvas without a room answers as seq 0 of generation 0, the same place a room made
        // from this head starts at. changes_after uses the same zeros.
        return Json{{"seq", 0},
                    {"generation", 0},
                    {"baseRevision", head.revision},
                    {"live", false},
                    {"manifest", manifest_of(key.canvas_id, head.manifest["project"],
                                             bindings_from(head.manifest.value("assets", Json::array())))}};
    });
}

Result<std::string> LiveRooms::changes_after(const LiveRoomKey& key, std::int64_t after) {
    return with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<std::string> {
        return store_.with_connection([&](sqlite3* db) -> Result<std::string> {
            TRY(present_head(db, key));
            const std::int64_t seq = room ? room->seq : 0;
            const std::int64_t generation = room ? room->generation : 0;
            TRY(check_live_cursor(after, seq, generation));
            // The answer is built as text: ops and assets are stored as JSON and go in as they
            // are, without being parsed and written again. The mutation id is plain text and has
            // to be quoted.
            std::string text = "{\"changes\":[";
            Statement s = TRY(query(db,
                                    "SELECT seq, mutation_id, ops, assets FROM live_changes WHERE account_id = ? "
                                    "AND canvas_id = ? AND seq > ? ORDER BY seq LIMIT ?",
                                    key.account_id, key.canvas_id, after, std::int64_t(kPageChanges)));
            std::size_t count = 0;
            while (TRY(next(s))) {
                const std::size_t piece = s.column_text(2).size() + s.column_text(3).size() + 96;
                // The first change goes in whatever its size, or a reader facing one larger than a
                // page could not get past it.
                if (count > 0 && text.size() + piece > kPageBytes) break;
                if (count++ > 0) text += ',';
                text += "{\"assets\":";
                text += s.column_text(3);
                text += ",\"mutationId\":";
                append_json_string(text, s.column_text(1));
                text += ",\"ops\":";
                text += s.column_text(2);
                text += ",\"seq\":" + std::to_string(s.column_int(0)) + "}";
            }
            // The seq here is the room's and not that of the last change listed, which tells a
            // reader whether to ask again. At seq 2,500 a reader from 0 gets 1 to 1,000, then up
            // to 2,000, then the rest, if the size limit allows.
            text += "],\"generation\":" + std::to_string(generation) + ",\"seq\":" + std::to_string(seq) + "}";
            return text;
        });
    });
}

Result<bool> LiveRooms::removed(const LiveRoomKey& key) {
    // A canvas that the account does not have counts as not removed, so the answer is false and
    // not an error.
    return store_.with_connection([&](sqlite3* db) -> Result<bool> {
        const auto head = TRY(canvas_head(db, key));
        return head && head->removed;
    });
}

Result<LiveOpsReceipt> LiveRooms::append(const LiveOpsRequest& r) {
    const Json& body = r.body;
    const std::string* mutation_id = text_of(body, "mutationId");
    // True from the moment the change is in the canvas in memory until it is committed. Every way
    // out in between leaves it set, and the room is then dropped below.
    bool applied = false;
    auto outcome = with_room(*this, r.room, &LiveRooms::load, [&](Room* room) -> Result<LiveOpsReceipt> {
        return store_.with_connection([&](sqlite3* db) -> Result<LiveOpsReceipt> {
            TRY(present_head(db, r.room));
            // Looked up before the room's state, generation and base are tested, so that a client
            // whose answer got lost gets its receipt even if the room was paused or has moved on
            // meanwhile.
            if (mutation_id) {
                Statement s = TRY(query(db,
                                        "SELECT seq, body_digest FROM live_changes WHERE account_id = ? AND "
                                        "canvas_id = ? AND mutation_id = ?",
                                        r.room.account_id, r.room.canvas_id, *mutation_id));
                if (TRY(next(s))) {
                    // The id was used for a different body: this is not a resend, and a receipt
                    // would claim that the new body was applied.
                    if (s.column_text(1) != r.body_digest) return fail_with(409, "mutation_conflict");
                    return LiveOpsReceipt{s.column_int(0), true};
                }
            }
            if (!room || !room->live) return fail_with(409, "live_disabled");
            std::int64_t generation = 0;
            // A missing generation stands for 0, so it is accepted until the room has been started
            // again.
            if (body.contains("generation")) {
                const auto g = json_int64_field(body, "generation");
                if (!g) return bad_request();
                generation = *g;
            }
            if (generation != room->generation) return fail_with(409, "live_generation_changed");
            const auto base_seq = json_int64_field(body, "baseSeq");
            if (!base_seq || *base_seq < 0 || *base_seq > room->seq) return bad_request();
            if (!mutation_id || !is_canonical_uuid(*mutation_id)) return bad_request();
            const auto ops = body.find("ops");
            if (ops == body.end() || !ops->is_array() || ops->empty()) return bad_request();
            if (!has_only(body, {"mutationId", "baseSeq", "ops", "assets", "generation"})) return bad_request();
            std::unordered_map<std::string, std::string> added_types;
            for (const auto& op : *ops) TRY(check_op_shape(op, *room->canvas, added_types));
            const std::vector<AssetBinding> sent = TRY(read_bindings(body.value("assets", Json::array())));
            const Touch touch = touch_of(*ops);
            // The last test before the canvas in memory changes. A refusal up to here leaves the
            // room as it was and does not cost a reload.
            if (TRY(conflicts(db, *room, *base_seq, touch))) return fail_with(409, "live_conflict");

            // Uses are taken off for the touched items as they are and added again as they become.
            // A set from one asset to another lowers the first and raises the second; an added
            // item has no before and only raises; a removed one only lowers.
            for (const auto& id : touch.ids) room->count_asset(room->canvas->item(id), -1);
            applied = true;
            room->canvas->apply_all(*ops);
            for (const auto& id : touch.ids) room->count_asset(room->canvas->item(id), 1);
            TRY(check_touched(*room->canvas, touch));
            // The size is judged with the bindings the change brings, before
            // they are: a canvas too large fails as such whatever they hold.
            std::vector<AssetBinding> fresh;
            // A known name sent again with the same asset and size is fine and is not logged
            // again. Pointing it at another asset is refused, since items already on the canvas
            // use that name.
            bool rebound = false;
            for (const auto& b : sent) {
                if (const AssetBinding* was = room->known_binding(b.local_asset_id)) {
                    rebound = rebound || was->asset_id != b.asset_id || was->bytes != b.bytes;
                    continue;
                }
                fresh.push_back(b);
            }
            // Added before measuring, as manifest_bytes takes its bindings from known.
            room->known.insert(room->known.end(), fresh.begin(), fresh.end());
            if (room->manifest_bytes() > kMaxManifestBytes) return fail_with(413, "manifest_too_large");
            if (rebound) return invalid_binding();
            for (const auto& b : fresh) {
                // The asset must belong to this account, be completely uploaded and have exactly
                // the size the client states.
                const auto bytes = TRY(AssetRecords::completed_asset_bytes(db, r.room.account_id, b.asset_id));
                if (!bytes || *bytes != b.bytes) return invalid_binding();
            }
            // Catches an item whose asset has no binding, neither from before nor in this change.
            for (const auto& [local, uses] : room->asset_uses) {
                if (!room->known_binding(local)) return invalid_binding();
            }
            Transaction tx = TRY(begin_write(db));
            const std::int64_t counted = std::int64_t(room->manifest_bytes());
            const std::int64_t growth = counted - room->counted_bytes;
            // Only growth is held against the quota, so an account that is over it can still make
            // a canvas smaller. With a quota of 1,000, 960 used and 30 reserved, growth of 10
            // passes and 20 is refused.
            if (growth > 0) {
                const QuotaCounters c = TRY(AssetRecords::counters(db, r.room.account_id));
                if (c.used_bytes + c.reserved_bytes + growth > c.quota_bytes) return fail_with(413, "quota_exceeded");
            }
            const std::int64_t seq = room->seq + 1;
            // Logs the new bindings alone; read_room gets the full list from the canonical's
            // bindings and those of the log rows after it.
            TRY(run(db,
                    "INSERT INTO live_changes (account_id, canvas_id, seq, mutation_id, author, ops, assets, "
                    "body_digest, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    r.room.account_id, r.room.canvas_id, seq, *mutation_id, r.author, to_json_text(*ops),
                    to_json_text(bindings_json(fresh)), r.body_digest, r.now));
            TRY(AssetRecords::add_used_bytes(db, r.room.account_id, growth));
            TRY(run(db,
                    "UPDATE live_rooms SET seq = ?, counted_bytes = ?, last_change_at = ? "
                    "WHERE account_id = ? AND canvas_id = ?",
                    seq, counted, r.now, r.room.account_id, r.room.canvas_id));
            const std::int64_t before_seq = room->seq;
            // Raised before the commit because write_canonical and write_checkpoint record
            // room->seq, and must name the change the canvas already contains. It is put back if
            // they or the commit fail.
            room->seq = seq;
            auto write_rest = [&]() -> Result<void> {
                if (seq - room->canonical_seq >= kCanonicalEveryChanges ||
                    steady_millis() - room->canonical_written_ms >= kCanonicalEveryMillis) {
                    TRY(write_canonical(db, *room));
                }
                if (r.now - room->last_checkpoint_at >= kCheckpointEverySeconds) TRY(write_checkpoint(db, *room, r.now));
                return store_sql::commit(tx);
            };
            if (auto done = write_rest(); !done) {
                room->seq = before_seq;
                return tl::unexpected(done.error());
            }
            // These follow the commit, so that the figures in memory do not run ahead of the
            // stored row.
            room->counted_bytes = counted;
            room->last_change_at = r.now;
            // One touch per committed change keeps the list's end at seq, which the index
            // arithmetic in conflicts depends on.
            room->recent.push_back(touch);
            if (room->recent.size() > kRecentTouches) room->recent.pop_front();
            applied = false;
            return LiveOpsReceipt{seq, false};
        });
    });
    // A change refused after it was applied in memory leaves the parsed
    // room behind the stored one: it is read again on its next use.
    if (applied) drop(r.room);
    // A resent change was announced when it first went in.
    if (outcome && !outcome->replayed) changed(r.room);
    return outcome;
}

// What happens depends on the room. A live one just answers its cursor; a paused one whose canvas
// has not moved goes on with its generation and seq; a paused one whose head has changed starts
// again from that head at the next generation; and with no room, one is opened.
Result<Json> LiveRooms::enable(const LiveRoomKey& key, std::string_view base_revision,
                               std::int64_t expected_generation, std::int64_t now, std::string_view) {
    Result<Json> answer = with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<Json> {
        if (!room) return fail(std::string("no_room"));
        return store_.with_connection([&](sqlite3* db) -> Result<Json> {
            Transaction tx = TRY(begin_write(db));
            const CanvasHead head = TRY(present_head(db, key, ManifestRead::Read));
            if (expected_generation != room->generation) return fail_with(409, "live_generation_changed");
            if (base_revision != head.revision) return fail_with(412, "precondition_failed");
            if (!room->live) {
                // No commit has been made since the pause, so the room's content is still the
                // canvas's and clients can go on from their seq.
                if (head.revision == room->base_revision) {
                    const std::int64_t head_bytes = TRY(head_revision_bytes(db, key));
                    // The room counts in place of the head revision again. A head of 940 bytes and
                    // a room of 900 change the used bytes by -40.
                    TRY(AssetRecords::add_used_bytes(db, key.account_id, room->counted_bytes - head_bytes));
                    room->live = true;
                    TRY(run(db, "UPDATE live_rooms SET live = 1 WHERE account_id = ? AND canvas_id = ?",
                            key.account_id, key.canvas_id));
                } else {
                    TRY(start_room(db, *room, head, room->generation + 1, now, true));
                }
            }
            TRY(store_sql::commit(tx));
            return room->cursor();
        });
    });
    // A marker from the work above, not an answer for the caller. A canvas without a room is at
    // generation 0, so a caller that expects another one has seen a room that is gone.
    if (!answer && answer.error().text == "no_room") {
        if (expected_generation != 0) return fail_with(409, "live_generation_changed");
        answer = open_room(key, base_revision, now);
    }
    if (answer) changed(key);
    return answer;
}

Result<Json> LiveRooms::disable(const LiveRoomKey& key, std::int64_t now, std::string_view new_revision) {
    auto answer = with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<Json> {
        return store_.with_connection([&](sqlite3* db) -> Result<Json> {
            TRY(present_head(db, key));
            if (!room) return fail_with(409, "live_disabled");
            // Pausing twice answers the cursor and makes no second revision.
            if (!room->live) return room->cursor();
            Transaction tx = TRY(begin_write(db));
            // Read before store_revision moves the head, or the new revision would be measured.
            // With a head of 700 and a room of 900, used bytes hold 900. Storing a revision of 960
            // adds that and -200 follows, which gives 1,660: both revisions and no room.
            const std::int64_t stood_in = room->counted_bytes - TRY(head_revision_bytes(db, key));
            const std::string revision = TRY(store_revision(db, *room, now, new_revision));
            TRY(AssetRecords::add_used_bytes(db, key.account_id, -stood_in));
            TRY(run(db, "UPDATE live_rooms SET live = 0, base_revision = ? WHERE account_id = ? AND canvas_id = ?",
                    revision, key.account_id, key.canvas_id));
            // Edits have stopped, so append will not write the canonical until the room is enabled
            // again; bringing it up to date here saves later loads the replay.
            TRY(write_canonical(db, *room));
            const std::string old_base = room->base_revision;
            room->base_revision = revision;
            room->live = false;
            if (auto done = [&]() -> Result<void> {
                    TRY(write_checkpoint(db, *room, now));
                    return store_sql::commit(tx);
                }();
                !done) {
                // The stored row still says live on the old base after a failed commit, so the
                // room in memory goes back to that.
                room->base_revision = old_base;
                room->live = true;
                return tl::unexpected(done.error());
            }
            return room->cursor();
        });
    });
    if (answer) changed(key);
    return answer;
}

// Takes the canvas away along with its room, older revisions and the media nothing else uses, in
// one transaction. It works the same for a canvas that has no room.
Result<Json> LiveRooms::remove(const LiveRoomKey& key, std::string_view base_revision,
                               std::int64_t expected_generation, std::int64_t expected_seq) {
    auto answer = with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<Json> {
        return store_.with_connection([&](sqlite3* db) -> Result<Json> {
            Transaction tx = TRY(begin_write(db));
            const CanvasHead head = TRY(present_head(db, key, ManifestRead::Read));
            const std::string base = room ? room->base_revision : head.revision;
            const std::int64_t generation = room ? room->generation : 0;
            const std::int64_t seq = room ? room->seq : 0;
            // The caller has to name the exact state it decided on; one more edit, a restart or a
            // new head since then refuses the removal.
            if (base_revision != base || expected_generation != generation || expected_seq != seq) {
                return fail_with(409, "removal_changed");
            }
            std::vector<AssetBinding> media = bindings_from(head.manifest.value("assets", Json::array()));
            // Takes in the known bindings and not just the used ones, so media whose last item was
            // deleted in the room is released too. The head's list covers what the room may not
            // know.
            if (room) media.insert(media.end(), room->known.begin(), room->known.end());
            Statement kept = TRY(query(db,
                                       "SELECT coalesce(sum(manifest_bytes), 0) FROM revisions "
                                       "WHERE account_id = ? AND canvas_id = ?",
                                       key.account_id, key.canvas_id));
            TRY(next(kept));
            std::int64_t released = kept.column_int(0);
            // The sum above includes the head, so a live room adds just its difference: revisions
            // of 700 (the head) and 500 with a room of 900 release 1,200 + 200 = 1,400.
            if (room && room->live) released += room->counted_bytes - TRY(head_revision_bytes(db, key));
            // Runs before the delete below, which would leave nothing to copy from. The head's row
            // stays, as the canvas's row goes on naming it.
            TRY(run(db,
                    "INSERT OR IGNORE INTO pruned_revisions (account_id, revision) SELECT account_id, revision "
                    "FROM revisions WHERE account_id = ? AND canvas_id = ? AND revision <> ?",
                    key.account_id, key.canvas_id, head.revision));
            TRY(run(db, "DELETE FROM revisions WHERE account_id = ? AND canvas_id = ? AND revision <> ?",
                    key.account_id, key.canvas_id, head.revision));
            TRY(run(db, "UPDATE canvases SET removed = 1 WHERE account_id = ? AND id = ?", key.account_id,
                    key.canvas_id));
            // A table's name cannot be bound as a parameter, so it is joined into the text; the
            // names are the four fixed ones here.
            for (const char* table : {"live_rooms", "live_canonicals", "live_changes", "live_checkpoints"}) {
                TRY(run(db, std::string("DELETE FROM ") + table + " WHERE account_id = ? AND canvas_id = ?",
                        key.account_id, key.canvas_id));
            }
            if (room) {
                TRY(run(db, "UPDATE accounts SET live_canvas_count = max(live_canvas_count - 1, 0) WHERE id = ?",
                        key.account_id));
            }
            // Media that no other canvas or room of the account binds: its
            // asset goes, and its upload's parts are no longer kept.
            std::set<std::string> seen;
            // Comes after the canvas was marked removed and its room's rows deleted, so the search
            // below does not find this canvas's own use of the asset.
            for (const auto& b : media) {
                // An asset may be bound under two names, or by the head and the room both; its
                // bytes must be released once.
                if (!seen.insert(b.asset_id).second) continue;
                // Matches the bindings as compact JSON text, with no space after the colon. The id
                // is a UUID, so it contains neither of the LIKE wildcards.
                const std::string needle = "%\"assetId\":\"" + b.asset_id + "\"%";
                // Three places can hold a use: the head of another canvas, the bindings written
                // with a room's canonical, and the log, where a binding added since that canonical
                // still stands alone.
                Statement other = TRY(query(db,
                                            "SELECT 1 FROM canvases c JOIN revisions r ON r.revision = c.head_revision "
                                            "WHERE c.account_id = ? AND c.removed = 0 AND r.manifest LIKE ? "
                                            "UNION ALL SELECT 1 FROM live_canonicals WHERE account_id = ? "
                                            "AND known_bindings LIKE ? "
                                            "UNION ALL SELECT 1 FROM live_changes WHERE account_id = ? "
                                            "AND assets LIKE ? LIMIT 1",
                                            key.account_id, needle, key.account_id, needle, key.account_id, needle));
                if (TRY(next(other))) continue;
                Statement asset = TRY(query(db, "SELECT bytes, upload_id FROM assets WHERE account_id = ? AND id = ?",
                                            key.account_id, b.asset_id));
                // The asset's row is already gone, so there is nothing more to release.
                if (!TRY(next(asset))) continue;
                released += asset.column_int(0);
                const std::string upload(asset.column_text(1));
                TRY(run(db, "DELETE FROM assets WHERE account_id = ? AND id = ?", key.account_id, b.asset_id));
                TRY(run(db, "UPDATE uploads SET state = 'aborted' WHERE id = ?", upload));
            }
            TRY(AssetRecords::add_used_bytes(db, key.account_id, -released));
            TRY(store_sql::commit(tx));
            return Json{{"removed", true}, {"complete", true}};
        });
    });
    if (answer) {
        // The room's rows no longer exist, so it must leave the registry, and requests waiting on
        // its lock have to look again. Done before the listener is told, so that it does not meet
        // the old room.
        drop(key);
        changed(key);
    }
    return answer;
}

Result<Json> LiveRooms::history(const LiveRoomKey& key) {
    return store_.with_connection([&](sqlite3* db) -> Result<Json> {
        TRY(present_head(db, key));
        // Lists the current generation alone, since a seq of an earlier one would name a different
        // state. Without a room the inner query gives null, nothing equals it, and the list is
        // empty.
        Statement s = TRY(query(db,
                                "SELECT seq, created_at FROM live_checkpoints WHERE account_id = ? AND canvas_id = ? "
                                "AND generation = (SELECT generation FROM live_rooms WHERE account_id = ? AND "
                                "canvas_id = ?) ORDER BY seq",
                                key.account_id, key.canvas_id, key.account_id, key.canvas_id));
        Json points = Json::array();
        while (TRY(next(s))) points.push_back({{"seq", s.column_int(0)}, {"createdAt", s.column_int(1)}});
        return Json{{"checkpoints", points}};
    });
}

Result<Json> LiveRooms::checkpoint(const LiveRoomKey& key, std::int64_t seq) {
    return store_.with_connection([&](sqlite3* db) -> Result<Json> {
        TRY(present_head(db, key));
        // Found by seq within the current generation, as history lists them; a checkpoint that was
        // pruned or belongs to an earlier generation gives 404.
        Statement s = TRY(query(db,
                                "SELECT created_at, manifest FROM live_checkpoints WHERE account_id = ? AND "
                                "canvas_id = ? AND seq = ? AND generation = (SELECT generation FROM live_rooms "
                                "WHERE account_id = ? AND canvas_id = ?)",
                                key.account_id, key.canvas_id, seq, key.account_id, key.canvas_id));
        if (!TRY(next(s))) return not_found();
        auto manifest = parse_json(s.column_text(1));
        if (!manifest) return fail(std::string(kStoreFailed));
        return Json{{"seq", seq}, {"createdAt", s.column_int(0)}, {"manifest", std::move(*manifest)}};
    });
}

Result<LiveRoomState> LiveRooms::state(const LiveRoomKey& key) {
    return with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<LiveRoomState> {
        if (room) return room->room_state();
        // Uses canvas_head and not present_head, so that a removed canvas is reported as a state
        // and not as a 410.
        const auto head = TRY(store_.with_connection([&](sqlite3* db) { return canvas_head(db, key); }));
        if (!head) return not_found();
        return LiveRoomState{false, false, head->removed, 0, 0};
    });
}

Result<std::optional<std::string>> LiveRooms::bound_media(const LiveRoomKey& key, std::string_view asset_id) {
    return with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<std::optional<std::string>> {
        // With a room the answer follows its items: once the last item using an asset is deleted,
        // the asset is no longer bound here, although the room still knows it. Without a room the
        // head's list decides.
        const std::vector<AssetBinding> bindings =
            room ? room->used_bindings() : bindings_from(TRY(store_.with_connection([&](sqlite3* db) {
                       return present_head(db, key, ManifestRead::Read);
                   })).manifest.value("assets", Json::array()));
        for (const auto& b : bindings) {
            // When two local names bind the asset, the first in the list is the answer.
            if (b.asset_id == asset_id) return std::optional<std::string>(b.local_asset_id);
        }
        return std::optional<std::string>();
    });
}

Result<std::map<std::string, LiveRooms::RowFields>> LiveRooms::row_fields(std::string_view account_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::map<std::string, RowFields>> {
        // Read from the rows without loading a single room. append updates seq and last_change_at
        // in the transaction that logs the change, so the rows are current.
        Statement s = TRY(query(db,
                                "SELECT canvas_id, live, generation, seq, last_change_at FROM live_rooms "
                                "WHERE account_id = ?",
                                account_id));
        std::map<std::string, RowFields> rows;
        while (TRY(next(s))) {
            const bool live = s.column_int(1) != 0;
            rows[std::string(s.column_text(0))] = {live, !live, s.column_int(2), s.column_int(3), s.column_int(4)};
        }
        return rows;
    });
}

// A cursor ahead of the room can come from a generation that had got further, so in a restarted
// room it answers 409. At generation 0 no such past exists and it is a bad request. A cursor of 40
// at seq 3 gives 409 in generation 2 and 400 in generation 0.
Result<void> check_live_cursor(std::int64_t after, std::int64_t seq, std::int64_t generation) {
    if (after <= seq) return {};
    if (generation > 0) return fail_with(409, "live_generation_changed");
    return bad_request();
}

Result<void> LiveRooms::pause(const LiveRoomKey& key, std::int64_t now) {
    // disable wants a name for the revision it makes, and here there is no caller to supply one.
    // For a room already paused the name goes unused.
    return disable(key, now, new_revision_text()).map([](const Json&) {});
}

Result<void> LiveRooms::restart(const LiveRoomKey& key, std::int64_t now) {
    auto done = with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<void> {
        if (!room) return not_found();
        return store_.with_connection([&](sqlite3* db) -> Result<void> {
            Transaction tx = TRY(begin_write(db));
            const CanvasHead head = TRY(present_head(db, key, ManifestRead::Read));
            // The canvas goes back to the head: edits made since are not stored as a revision
            // first, and their log is deleted. The generation goes up, so clients still on the old
            // one are refused.
            TRY(start_room(db, *room, head, room->generation + 1, now, true));
            return store_sql::commit(tx);
        });
    });
    // A failed start leaves the parsed room half changed.
    if (!done) drop(key);
    if (done) changed(key);
    return done;
}

Result<void> LiveRooms::checkpoint_now(const LiveRoomKey& key, std::int64_t now) {
    return with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<void> {
        if (!room) return not_found();
        return store_.with_connection([&](sqlite3* db) -> Result<void> {
            Transaction tx = TRY(begin_write(db));
            // Does not wait for the usual interval, and by setting last_checkpoint_at it puts off
            // the next one that append would write.
            TRY(write_checkpoint(db, *room, now));
            return store_sql::commit(tx);
        });
    });
}

Result<LiveAudit> LiveRooms::audit(const LiveRoomKey& key) {
    return with_room(*this, key, &LiveRooms::load, [&](Room* room) -> Result<LiveAudit> {
        if (!room) return not_found();
        return store_.with_connection([&](sqlite3* db) -> Result<LiveAudit> {
            // Problems are gathered and returned as a result; an error is kept for a store that
            // cannot be read. Nothing is changed or repaired.
            LiveAudit audit{room->seq, room->generation, {}};
            Statement start = TRY(query(db,
                                        "SELECT manifest FROM live_checkpoints WHERE account_id = ? AND canvas_id = ? "
                                        "AND generation = ? AND seq = 0",
                                        key.account_id, key.canvas_id, room->generation));
            // Without the starting state there is nothing to replay the log on, so the audit ends
            // with this one finding.
            if (!TRY(next(start))) {
                audit.problems.push_back("no checkpoint at seq 0");
                return audit;
            }
            auto first = parse_json(start.column_text(0));
            if (!first) return fail(std::string(kStoreFailed));
            LiveCanvas replay((*first)["project"]);
            Statement log = TRY(query(db,
                                      "SELECT seq, mutation_id, ops FROM live_changes WHERE account_id = ? AND "
                                      "canvas_id = ? ORDER BY seq",
                                      key.account_id, key.canvas_id));
            std::int64_t expected = 0;
            std::set<std::string> mutations;
            while (TRY(next(log))) {
                // The counter goes up by one per row whatever the row says. For rows 1, 2 and 4
                // the third reports a gap before 3, and the comparison after the loop then finds a
                // log ending at 3 against a room at 4.
                if (log.column_int(0) != ++expected) audit.problems.push_back("gap before seq " + std::to_string(expected));
                if (!mutations.insert(std::string(log.column_text(1))).second) {
                    audit.problems.push_back("mutation logged twice: " + std::string(log.column_text(1)));
                }
                auto ops = parse_json(log.column_text(2));
                if (ops) replay.apply_all(*ops);
            }
            if (expected != room->seq) audit.problems.push_back("log ends at " + std::to_string(expected));
            // Replaying the whole log from the start must give the canvas in memory, which was
            // reached by single changes or from a later canonical.
            if (replay.project() != room->canvas->project()) audit.problems.push_back("replay differs from canonical");
            if (room->counted_bytes != std::int64_t(room->manifest_bytes())) {
                audit.problems.push_back("counted bytes differ from the head");
            }
            Statement stored = TRY(query(db,
                                         "SELECT canonical, canonical_seq FROM live_canonicals WHERE account_id = ? AND "
                                         "canvas_id = ?",
                                         key.account_id, key.canvas_id));
            if (TRY(next(stored))) {
                auto canonical = parse_json(stored.column_text(0));
                if (!canonical || !validate_project(*canonical)) audit.problems.push_back("stored canonical invalid");
            }
            return audit;
        });
    });
}

Result<std::vector<std::string>> LiveRooms::owners(std::string_view canvas_id) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::vector<std::string>> {
        // Rooms are keyed by account and canvas together, so one canvas id can belong to several
        // accounts.
        Statement s = TRY(query(db, "SELECT account_id FROM live_rooms WHERE canvas_id = ?", canvas_id));
        std::vector<std::string> owners;
        while (TRY(next(s))) owners.emplace_back(s.column_text(0));
        return owners;
    });
}

Result<void> LiveRooms::flush() {
    // The list is copied so that the registry is free while rooms are waited for and written; the
    // shared pointers keep a room alive if it is dropped meanwhile.
    std::vector<std::shared_ptr<Room>> rooms;
    {
        std::lock_guard lock(rooms_mutex_);
        for (auto& [key, room] : rooms_) rooms.push_back(room);
    }
    for (auto& room : rooms) {
        std::lock_guard lock(room->mutex);
        // Skips a room whose canonical already holds its last change, and one that was dropped
        // after the list was made.
        if (room->gone || room->canonical_seq == room->seq) continue;
        auto written = store_.with_connection([&](sqlite3* db) -> Result<void> {
            Transaction tx = TRY(begin_write(db));
            TRY(write_canonical(db, *room));
            return store_sql::commit(tx);
        });
        // Stops at the first failure. Rooms not reached keep their older canonical and the log
        // after it, from which they can still be loaded.
        if (!written) return written;
    }
    return {};
}

}  // namespace pw::service
