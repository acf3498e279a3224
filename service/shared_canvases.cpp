/*
 * Stores who besides the owner may open a canvas, and settles what the holder of a link may do
 * there. An owner's save writes settings, members and the affected collaborations in one
 * transaction, guarded by a version number. On a visit, by_token turns the token into a room with
 * its members, and share_role turns that row and the visitor's account into a role or a refusal.
 * The tables made in open cover only shares, members and uploads; accounts, canvases, uploads and
 * collaborations must exist before the methods that query them run.
 */
#include "service/shared_canvases.h"

#include "service/http_answer.h"
#include "service/store_sql.h"
#include "service/tokens.h"

namespace pw::service {
namespace {

using namespace store_sql;

// In shares and share_members, account_id is the canvas's owner; the invited account is member_id.
// SQLite lets a UNIQUE column hold many NULLs, so any number of canvases can have no token yet.
constexpr const char* kShareSchema = R"sql(
CREATE TABLE IF NOT EXISTS shares (
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  visibility TEXT NOT NULL,
  token TEXT UNIQUE,
  version INTEGER NOT NULL,
  PRIMARY KEY (account_id, canvas_id)
);
CREATE TABLE IF NOT EXISTS share_members (
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  email TEXT NOT NULL,
  member_id TEXT NOT NULL,
  role TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (account_id, canvas_id, member_id)
);
CREATE TABLE IF NOT EXISTS shared_uploads (
  upload_id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL,
  canvas_id TEXT NOT NULL,
  uploader TEXT NOT NULL
);
)sql";

// Members come back in the order the owner saved them. The selected columns must stay in the field
// order of ShareMember, because the rows are built by position.
Result<std::vector<ShareMember>> members_of(sqlite3* db, const LiveRoomKey& key) {
    Statement s = TRY(query(db,
                            "SELECT email, member_id, role FROM share_members WHERE account_id = ? AND canvas_id = ? "
                            "ORDER BY position",
                            key.account_id, key.canvas_id));
    std::vector<ShareMember> members;
    while (TRY(next(s))) {
        members.push_back({std::string(s.column_text(0)), std::string(s.column_text(1)), std::string(s.column_text(2))});
    }
    return members;
}

// The canvas must be the owner's and not removed.
Result<void> owned_canvas(sqlite3* db, const LiveRoomKey& key) {
    // A canvas that is missing, belongs to someone else or was removed gets the same 404, so the
    // answer does not tell these cases apart.
    Statement s = TRY(query(db, "SELECT removed FROM canvases WHERE account_id = ? AND id = ?", key.account_id,
                            key.canvas_id));
    if (!TRY(next(s)) || s.column_int(0) != 0) return fail_with(404, "not_found");
    return {};
}

Result<ShareSettings> read_settings(sqlite3* db, const LiveRoomKey& key) {
    ShareSettings settings;
    Statement s = TRY(query(db, "SELECT visibility, token, version FROM shares WHERE account_id = ? AND canvas_id = ?",
                            key.account_id, key.canvas_id));
    // A canvas that was never shared has no row and reads as the defaults: private, no members, no
    // token, version 0. Its first save must therefore send version 0.
    if (!TRY(next(s))) return settings;
    settings.visibility = std::string(s.column_text(0));
    settings.token = s.column_optional_text(1);
    settings.version = s.column_int(2);
    settings.members = TRY(members_of(db, key));
    return settings;
}

// Collaborations stay only for accounts that may still edit, under the
// current token.
Result<void> settle_collaborations(sqlite3* db, const LiveRoomKey& key, const ShareSettings& now_shared) {
    // The rows are collected before the loop below deletes or updates in the same table, so the
    // changes cannot disturb a query that is still running.
    Statement s = TRY(query(db, "SELECT account_id, token FROM collaborations WHERE canvas_id = ?", key.canvas_id));
    std::vector<std::pair<std::string, std::string>> rows;
    while (TRY(next(s))) rows.emplace_back(std::string(s.column_text(0)), std::string(s.column_text(1)));
    // An account keeps its row only if the canvas is not private and it is listed as an editor. An
    // editor turned viewer loses the row; one who stays editor while the token is rotated has the
    // row moved to the new token.
    for (const auto& [account, token] : rows) {
        bool edits = false;
        if (now_shared.visibility != "private") {
            for (const auto& m : now_shared.members) edits = edits || (m.account_id == account && m.role == "editor");
        }
        if (!edits) {
            TRY(run(db, "DELETE FROM collaborations WHERE account_id = ? AND token = ?", account, token));
        } else if (now_shared.token && token != *now_shared.token) {
            TRY(run(db, "UPDATE collaborations SET token = ? WHERE account_id = ? AND token = ?", *now_shared.token,
                    account, token));
        }
    }
    return {};
}

}  // namespace

// The members' account ids are left out and only e-mail and role are given. The token key is
// absent, not null, when there is no token.
Json ShareSettings::json() const {
    Json list = Json::array();
    for (const auto& m : members) list.push_back({{"email", m.email}, {"role", m.role}});
    Json answer = {{"visibility", visibility}, {"members", list}, {"version", version}};
    if (token) answer["token"] = *token;
    return answer;
}

// The CREATE statements use IF NOT EXISTS, so opening an existing database keeps its shares. The
// constructor is private, which is why the object is made with new and not make_unique.
Result<std::unique_ptr<SharedCanvases>> SharedCanvases::open(Store& store) {
    auto created = store.with_connection([](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        TRY(or_store_failed(sqlite_exec(db, kShareSchema)));
        return store_sql::commit(tx);
    });
    if (!created) return tl::unexpected(created.error());
    return std::unique_ptr<SharedCanvases>(new SharedCanvases(store));
}

Result<ShareSettings> SharedCanvases::settings(const LiveRoomKey& key) {
    return store_.with_connection([&](sqlite3* db) -> Result<ShareSettings> {
        TRY(owned_canvas(db, key));
        return read_settings(db, key);
    });
}

// Read, version check and writes share one write transaction, so no other save can slip in
// between. Any failure returns before the commit.
Result<ShareSettings> SharedCanvases::save(const LiveRoomKey& key, const ShareSave& r, RandomSource& random) {
    return store_.with_connection([&](sqlite3* db) -> Result<ShareSettings> {
        Transaction tx = TRY(begin_write(db));
        TRY(owned_canvas(db, key));
        ShareSettings settings = TRY(read_settings(db, key));
        // If two windows both loaded version 3, the first save stores version 4 and the second,
        // still sending 3, gets the 409 instead of overwriting it.
        if (r.version != settings.version) return fail_with(409, "share_changed");
        settings.visibility = r.visibility;
        settings.members = r.members;
        settings.version += 1;
        // A token is made when the canvas first leaves private, and replaced on rotate if one
        // exists. Going back to private keeps the token, so sharing again later revives the same
        // link unless it was rotated.
        if ((r.visibility != "private" && !settings.token) || (r.rotate && settings.token)) {
            settings.token = random_base64url_token(random);
        }
        TRY(run(db,
                "INSERT INTO shares (account_id, canvas_id, visibility, token, version) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT(account_id, canvas_id) DO UPDATE SET visibility = excluded.visibility, "
                "token = excluded.token, version = excluded.version",
                key.account_id, key.canvas_id, settings.visibility, settings.token, settings.version));
        // The member list is replaced as a whole and numbered anew from 0. The same account listed
        // twice breaks the primary key, and the save then fails.
        TRY(run(db, "DELETE FROM share_members WHERE account_id = ? AND canvas_id = ?", key.account_id, key.canvas_id));
        std::int64_t position = 0;
        for (const auto& m : settings.members) {
            TRY(run(db,
                    "INSERT INTO share_members (account_id, canvas_id, email, member_id, role, position) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    key.account_id, key.canvas_id, m.email, m.account_id, m.role, position++));
        }
        // This needs the new visibility, members and token, so it runs after they are set, and
        // before the commit so that access and collaborations change together.
        TRY(settle_collaborations(db, key, settings));
        TRY(store_sql::commit(tx));
        return settings;
    });
}

// An unknown token gives an empty optional, not an error. A removed canvas is still returned, with
// removed set, and the join drops shares whose canvas row is gone.
Result<std::optional<SharedCanvases::TokenRow>> SharedCanvases::by_token(std::string_view token) {
    return store_.with_connection([&](sqlite3* db) -> Result<std::optional<TokenRow>> {
        Statement s = TRY(query(db,
                                "SELECT s.account_id, s.canvas_id, s.visibility, c.removed FROM shares s "
                                "JOIN canvases c ON c.account_id = s.account_id AND c.id = s.canvas_id "
                                "WHERE s.token = ?",
                                token));
        if (!TRY(next(s))) return std::optional<TokenRow>();
        TokenRow row{{std::string(s.column_text(0)), std::string(s.column_text(1))},
                     std::string(s.column_text(2)),
                     s.column_int(3) != 0,
                     {}};
        // The members are looked up by the room just read, so the row has to be built first.
        row.members = TRY(members_of(db, row.room));
        return std::optional<TokenRow>(std::move(row));
    });
}

// Only a signed-in editor gets a collaboration; for owners, viewers and anonymous visitors this
// succeeds without writing.
Result<void> SharedCanvases::note_edit(const ShareGrant& grant, std::int64_t now) {
    if (!grant.viewer || grant.role != "editor") return {};
    return store_.with_connection([&](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        Statement owner = TRY(query(db, "SELECT name, email FROM accounts WHERE id = ?", grant.room.account_id));
        std::string owner_name;
        // An owner without a name is shown by e-mail address; if the account is not found, the
        // name stays empty.
        if (TRY(next(owner))) owner_name = std::string(owner.column_text(0).empty() ? owner.column_text(1) : owner.column_text(0));
        Statement canvas = TRY(query(db, "SELECT name FROM canvases WHERE account_id = ? AND id = ?",
                                     grant.room.account_id, grant.room.canvas_id));
        const std::string name = TRY(next(canvas)) ? std::string(canvas.column_text(0)) : std::string();
        // On later edits the existing row wins, so first_edited_at and the names stay as they were
        // at the first edit. The cuts at 512 and 320 count bytes, not characters.
        TRY(run(db,
                "INSERT INTO collaborations (account_id, token, canvas_id, name, owner_name, updated_at, "
                "first_edited_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(account_id, token) DO NOTHING",
                *grant.viewer, grant.token, grant.room.canvas_id, name.substr(0, 512), owner_name.substr(0, 320), now,
                now));
        // Every collaboration of the canvas shows the room's last change.
        TRY(run(db, "UPDATE collaborations SET updated_at = ? WHERE canvas_id = ? AND token = ?", now,
                grant.room.canvas_id, grant.token));
        return store_sql::commit(tx);
    });
}

// Both deletes are in one transaction, so a visitor cannot end up with the membership gone and the
// collaboration left. Leaving twice is harmless, as the second time matches no rows.
Result<void> SharedCanvases::leave(const ShareGrant& grant) {
    if (!grant.viewer) return fail_with(401, "session_required");
    return store_.with_connection([&](sqlite3* db) -> Result<void> {
        Transaction tx = TRY(begin_write(db));
        TRY(run(db, "DELETE FROM share_members WHERE account_id = ? AND canvas_id = ? AND member_id = ?",
                grant.room.account_id, grant.room.canvas_id, *grant.viewer));
        TRY(run(db, "DELETE FROM collaborations WHERE account_id = ? AND canvas_id = ?", *grant.viewer,
                grant.room.canvas_id));
        return store_sql::commit(tx);
    });
}

// Finished uploads stop counting because the state is read from uploads, not from the record made
// here. A count query gives one row even when nothing matches, so next is called only to fetch it
// and to pass on errors.
Result<int> SharedCanvases::open_uploads(std::string_view uploader) {
    return store_.with_connection([&](sqlite3* db) -> Result<int> {
        Statement s = TRY(query(db,
                                "SELECT count(*) FROM shared_uploads s JOIN uploads u ON u.id = s.upload_id "
                                "WHERE s.uploader = ? AND u.state IN ('open', 'completing')",
                                uploader));
        TRY(next(s));
        return int(s.column_int(0));
    });
}

// Recording an upload id again is ignored, so the first room and uploader stay.
Result<void> SharedCanvases::record_upload(std::string_view upload_id, const LiveRoomKey& room,
                                           std::string_view uploader) {
    return store_.with_connection([&](sqlite3* db) -> Result<void> {
        return run(db, "INSERT OR IGNORE INTO shared_uploads (upload_id, account_id, canvas_id, uploader) VALUES (?, ?, ?, ?)",
                   upload_id, room.account_id, room.canvas_id, uploader);
    });
}

// Upload, room and uploader must all match; another visitor of the same canvas gets false.
Result<bool> SharedCanvases::uploaded_by(std::string_view upload_id, const LiveRoomKey& room,
                                         std::string_view uploader) {
    return store_.with_connection([&](sqlite3* db) -> Result<bool> {
        Statement s = TRY(query(db,
                                "SELECT 1 FROM shared_uploads WHERE upload_id = ? AND account_id = ? AND canvas_id = ? "
                                "AND uploader = ?",
                                upload_id, room.account_id, room.canvas_id, uploader));
        return TRY(next(s));
    });
}

// The order of the checks decides the role: the owner comes first, even on a private canvas, then
// named members, then the link. On a canvas open by link, a listed editor thus gets "editor" while
// a stranger gets "viewer". The row's removed flag is not looked at here, so callers have to check
// it.
Result<std::string> share_role(const SharedCanvases::TokenRow& row, const std::optional<std::string>& viewer) {
    if (viewer && *viewer == row.room.account_id) return std::string("owner");
    if (viewer && row.visibility != "private") {
        for (const auto& m : row.members) {
            if (m.account_id == *viewer) return m.role;
        }
    }
    if (row.visibility == "link") return std::string("viewer");
    if (!viewer) return fail_with(401, "session_required");
    return fail_with(403, "share_forbidden");
}

}  // namespace pw::service
