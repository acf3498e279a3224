#pragma once
// Live rooms: a canvas taken out of commit-and-manifest sync and edited
// through an operation log. Each room keeps its owner, live generation,
// whether it takes edits, its sequence number, the revision it started from,
// its canonical canvas (the log applied, nothing else), and the media
// bindings it uses and has seen. The log, the checkpoints and the rooms live
// in cloud.sqlite3 beside the canvases, on the store's one connection, so a
// change, the room and the account's counters move in one transaction.
//
// Rooms in use stay parsed in memory: an operation checks only the items it
// touches. The canonical text is written every 64 changes or 5 s; a room
// loaded again is that text plus the log after it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "service/cloud_records.h"
#include "service/store.h"

namespace pw::service {

// A change may carry at most this much: one change then fits the web
// edition's read of an answer.
inline constexpr std::size_t kLiveOpsBodyLimit = 8'000'000;

struct LiveRoomKey {
    std::string account_id;  // the owner
    std::string canvas_id;
    auto operator<=>(const LiveRoomKey&) const = default;
};

// What a long poll looks at.
struct LiveRoomState {
    bool exists = false;
    bool live = false;
    bool removed = false;
    std::int64_t generation = 0;
    std::int64_t seq = 0;
};

struct LiveOpsRequest {
    LiveRoomKey room;
    std::string author;   // the account that sent it
    Json body;            // {mutationId, baseSeq, ops, assets, generation?}
    std::string body_digest;
    std::int64_t now = 0;
};

struct LiveOpsReceipt {
    std::int64_t seq = 0;
    bool replayed = false;
};

// Told after every change of a room's state (a change appended, a pause, a
// new generation, a removal), outside the room's lock.
using LiveRoomListener = std::function<void(const LiveRoomKey&)>;

struct LiveAudit {
    std::int64_t seq = 0;
    std::int64_t generation = 0;
    std::vector<std::string> problems;
};

// A reader's cursor (`after`) against the room's log. One past the log's end
// of a restarted room (generation above 0, where seq began again at 0) was
// taken in an earlier generation: its reader must learn that, or it would
// take the refusal for its own fault and never follow the room again.
Result<void> check_live_cursor(std::int64_t after, std::int64_t seq, std::int64_t generation);

class LiveRooms {
public:
    static Result<std::unique_ptr<LiveRooms>> open(Store& store);
    ~LiveRooms();

    void set_listener(LiveRoomListener listener) { listener_ = std::move(listener); }

    // Answers are the JSON the routes send. Errors are route error texts.
    // 404 not_found for a canvas the account lacks, 410 canvas_removed.
    Result<Json> open_room(const LiveRoomKey& key, std::string_view base_revision, std::int64_t now);
    Result<Json> snapshot(const LiveRoomKey& key);
    // {seq, generation, changes} as JSON text.
    Result<std::string> changes_after(const LiveRoomKey& key, std::int64_t after);
    Result<bool> removed(const LiveRoomKey& key);
    Result<LiveOpsReceipt> append(const LiveOpsRequest& request);
    Result<Json> enable(const LiveRoomKey& key, std::string_view base_revision, std::int64_t expected_generation,
                        std::int64_t now, std::string_view new_revision);
    Result<Json> disable(const LiveRoomKey& key, std::int64_t now, std::string_view new_revision);
    Result<Json> remove(const LiveRoomKey& key, std::string_view base_revision, std::int64_t expected_generation,
                        std::int64_t expected_seq);
    Result<Json> history(const LiveRoomKey& key);
    Result<Json> checkpoint(const LiveRoomKey& key, std::int64_t seq);
    Result<LiveRoomState> state(const LiveRoomKey& key);
    // The local asset id under which the canvas (its room, else its head)
    // binds the asset; none when it does not.
    Result<std::optional<std::string>> bound_media(const LiveRoomKey& key, std::string_view asset_id);

    // The fields of the account's canvas rows that come from rooms.
    struct RowFields {
        bool live = false;
        bool paused = false;
        std::int64_t generation = 0;
        std::int64_t seq = 0;
        std::int64_t last_change_at = 0;
    };
    Result<std::map<std::string, RowFields>> row_fields(std::string_view account_id);

    // Test control: a pause, a restart at the next generation, a checkpoint
    // now, and the audit (the log replayed from its start must give the
    // canonical; seq gapless; each mutation id once).
    Result<void> pause(const LiveRoomKey& key, std::int64_t now);
    Result<void> restart(const LiveRoomKey& key, std::int64_t now);
    Result<void> checkpoint_now(const LiveRoomKey& key, std::int64_t now);
    Result<LiveAudit> audit(const LiveRoomKey& key);
    // The accounts that hold a room of this canvas id.
    Result<std::vector<std::string>> owners(std::string_view canvas_id);
    // Writes every parsed room's canonical (at shutdown).
    Result<void> flush();
    // Forgets every parsed room (after a reset of the tables).
    void forget();

    struct Room;

private:
    explicit LiveRooms(Store& store) : store_(store) {}
    Result<std::shared_ptr<Room>> load(const LiveRoomKey& key);
    void drop(const LiveRoomKey& key);
    void changed(const LiveRoomKey& key) const;

    Store& store_;
    LiveRoomListener listener_;
    std::mutex rooms_mutex_;
    std::map<LiveRoomKey, std::shared_ptr<Room>> rooms_;
};

}  // namespace pw::service
