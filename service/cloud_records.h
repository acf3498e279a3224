#pragma once
// The account's canvases in the service's database: each canvas with its
// head revision, every revision with the manifest it stored, the receipt of
// every commit (keyed by account and mutation id, with the digest of the body
// it answered), the account's change feed in `seq` order, and the
// collaborations listed for it. The tables live in the store's file and are
// changed on the store's connection, so a commit and the account's counters
// change in one transaction. Every lookup is keyed by account: another
// account's canvas or mutation reads as absent.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "service/store.h"

namespace pw::service {

struct CanvasRow {
    std::string canvas_id;
    std::string revision;  // the head
    std::string name;
    std::int64_t updated_at = 0;
};

struct CanvasPage {
    std::vector<CanvasRow> rows;
    bool more = false;
};

struct HeadManifest {
    std::string revision;
    std::string manifest;  // the JSON text as stored
};

// What GET on a canvas's manifest finds.
enum class CanvasLookup { Absent, Removed, Present };
struct ManifestAnswer {
    CanvasLookup lookup = CanvasLookup::Absent;
    HeadManifest head;
};

struct CommitReceipt {
    std::string canvas_id;
    std::string mutation_id;
    std::string revision;
    bool replayed = false;  // the stored receipt of an earlier identical commit
};

struct ChangeRow {
    std::int64_t seq = 0;
    std::string canvas_id;
    std::string revision;
    std::string mutation_id;
    std::int64_t committed_at = 0;
};

struct ChangePage {
    std::vector<ChangeRow> rows;
    bool more = false;
};

struct CollaborationRow {
    std::string token;
    std::string canvas_id;
    std::string name;
    std::string owner_name;
    std::int64_t updated_at = 0;
    std::int64_t first_edited_at = 0;
};

// The precondition headers of a commit, as sent.
struct CommitPreconditions {
    std::optional<std::string> if_match;
    std::optional<std::string> if_none_match;
};

struct AssetBinding {
    std::string local_asset_id;
    std::string asset_id;
    std::int64_t bytes = 0;
};

// A manifest that passed every rule that needs no database.
struct CheckedManifest {
    std::string text;  // what is stored and served
    std::string name;  // the canvas's name
    std::vector<AssetBinding> bindings;
};

struct CommitRequest {
    std::string account_id;
    std::string canvas_id;
    std::string mutation_id;
    std::string body_digest;                   // SHA-256 of the body's compact JSON
    std::optional<std::string> base_revision;  // the body's
    CommitPreconditions preconditions;
    // The manifest's own rules were checked before the transaction; their
    // failure is answered only after the replay and precondition checks.
    Result<CheckedManifest> manifest;
    std::string new_revision;  // used when the commit makes a revision
    std::int64_t now = 0;
};

// One entry of the per-account audit.
struct RevisionAudit {
    std::string canvas_id;
    std::string revision;
    std::string mutation_id;
    std::int64_t manifest_bytes = 0;
    bool head = false;
    std::string fingerprint;  // the content fingerprint of the manifest's project
};

struct CanvasAudit {
    std::vector<RevisionAudit> revisions;
    std::vector<std::string> problems;
    // every kept revision's of the canvases not removed, with a live room's head in place of its canvas's head
    std::int64_t head_manifest_bytes = 0;
};

class CloudRecords {
public:
    // Creates the tables when missing.
    static Result<std::unique_ptr<CloudRecords>> open(Store& store);

    // Canvases not removed, in id order, after the cursor (exclusive).
    Result<CanvasPage> list_canvases(std::string_view account_id, const std::optional<std::string>& cursor,
                                     int limit);
    Result<ManifestAnswer> manifest(std::string_view account_id, std::string_view canvas_id);
    // Errors are "<status> <code>" texts in the order a commit is judged:
    // 409 mutation_conflict, 410 canvas_removed, 412
    // precondition_failed, 428 precondition_required, 400
    // invalid_base_revision, 422 (the manifest's failure or
    // invalid_asset_binding), 413 quota_exceeded.
    Result<CommitReceipt> commit(const CommitRequest& request);
    // A commit's receipt, or none.
    Result<std::optional<CommitReceipt>> mutation(std::string_view account_id, std::string_view mutation_id);
    Result<ChangePage> changes(std::string_view account_id, std::int64_t after, int limit);
    Result<std::vector<CollaborationRow>> collaborations(std::string_view account_id, int limit);

    // Lets go of every account's revisions older than its history days,
    // never a canvas's head, and gives their bytes back to the accounts'
    // quotas: the bytes let go.
    Result<std::int64_t> trim_history(std::int64_t now);

    // Test control.
    // false when the account has no such canvas.
    Result<bool> remove_canvas(std::string_view account_id, std::string_view canvas_id);
    Result<void> seed_collaborations(std::string_view account_id, const std::vector<CollaborationRow>& rows);
    Result<CanvasAudit> audit(std::string_view account_id);
    Result<void> reset();

private:
    explicit CloudRecords(Store& store) : store_(store) {}
    Store& store_;
};

// The quoted form a revision travels in as an ETag.
inline std::string etag_of(std::string_view revision) { return "\"" + std::string(revision) + "\""; }

}  // namespace pw::service
