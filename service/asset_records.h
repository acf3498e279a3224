#pragma once
// Uploads, their parts and the assets they become, kept in cloud.sqlite3 on
// the store's connection, and the account's quota counters they move:
//   usedBytes     = the bytes of completed assets + of the kept revisions'
//                   manifests, a live room's head standing in for its
//                   canvas's head revision
//   reservedBytes = the bytes of uploads still open (or completing).
// Every lookup is keyed by account: another account's upload or asset is
// absent. The part bytes themselves lie in the PartStore; these rows list
// what each part holds (its length and SHA-256).

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/random.h"
#include "core/result.h"
#include "service/store.h"

namespace pw::service {

// A file in transfer: 1 to 512 MiB, cut into parts of 8 MiB numbered from 1.
inline constexpr std::int64_t kPartBytes = 8'388'608;
inline constexpr std::int64_t kMaxAssetBytes = 536'870'912;
// An upload left unfinished this long is given up and its bytes released.
inline constexpr std::int64_t kUploadLifetime = 24 * 3600;

// ceil(bytes / 8 MiB); 0 for 0 bytes.
std::int64_t part_count(std::int64_t bytes);
// The length of part n (from 1) of a file of the given size; 0 outside it.
std::int64_t part_length(std::int64_t bytes, std::int64_t part_number);

enum class UploadState { Open, Completing, Complete, Aborted, Expired };
std::string_view upload_state_text(UploadState state);

struct UploadRow {
    std::string id;
    std::string account_id;
    std::string mutation_id;
    std::string asset_id;  // the asset the upload becomes
    std::int64_t bytes = 0;
    UploadState state = UploadState::Open;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
};

struct PartRow {
    std::int64_t part_number = 0;
    std::int64_t bytes = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

struct AssetRow {
    std::string id;
    std::string account_id;
    std::string upload_id;  // whose parts hold the asset's bytes
    std::int64_t bytes = 0;
    std::int64_t created_at = 0;
};

struct QuotaCounters {
    std::int64_t quota_bytes = 0;
    std::int64_t used_bytes = 0;
    std::int64_t reserved_bytes = 0;
};

// What the asset rows alone say the counters should hold.
struct AssetTotals {
    std::int64_t completed_asset_bytes = 0;  // the assets' share of usedBytes
    std::int64_t open_upload_bytes = 0;      // reservedBytes in full
};

struct Reservation {
    UploadRow upload;
    bool replayed = false;  // the same mutationId had reserved it before
};

// An upload that was given up: its part files are to be removed.
struct ReleasedUpload {
    std::string upload_id;
    std::vector<PartRow> parts;
};

class AssetRecords {
public:
    // Adds the tables when missing. Errors, here and below, are route error
    // texts: "store_failed" or "<status> <code>".
    static Result<std::unique_ptr<AssetRecords>> open(Store& store);

    // A new open upload of `bytes` for the account, reserving them: "413
    // quota_exceeded" when used + reserved + bytes would pass the quota. The
    // same mutationId answers the upload it made (replayed), unless it asked
    // for other bytes: "409 mutation_conflict". Uploads of the account whose
    // time ran out are given up first (their parts come back in `released`).
    // With asset_is_upload the asset it becomes takes the upload's id.
    Result<Reservation> reserve_upload(std::string_view account_id, std::string_view mutation_id, std::int64_t bytes,
                                       std::int64_t now, RandomSource& random,
                                       std::vector<ReleasedUpload>* released = nullptr, bool asset_is_upload = false);

    // The account's upload, or none. An open upload whose time ran out is
    // given up on the way (state Expired, bytes released, its parts in
    // `released`).
    Result<std::optional<UploadRow>> upload(std::string_view account_id, std::string_view upload_id, std::int64_t now,
                                            std::vector<ReleasedUpload>* released = nullptr);
    Result<std::vector<PartRow>> parts(std::string_view upload_id);

    // Gives up the account's open uploads whose time ran out.
    Result<std::vector<ReleasedUpload>> expire_due_uploads(std::string_view account_id, std::int64_t now);
    // The accounts with an open upload whose time ran out.
    Result<std::vector<std::string>> accounts_with_due_uploads(std::int64_t now);

    // Records part n of an open upload (replacing an earlier one). The upload
    // must still be open: "409 upload_not_open", or "410 upload_gone" once
    // aborted or expired.
    Result<void> put_part(std::string_view account_id, std::string_view upload_id, const PartRow& part,
                          std::int64_t now);

    // Completion in two steps, so that "completing" shows meanwhile: the
    // first needs every part ("409 upload_incomplete") and moves an open
    // upload to Completing; the second makes the asset, moves the bytes from
    // reserved to used and the upload to Complete. Both answer a completed
    // upload as it is (a repeat), and "410 upload_gone" for a given-up one.
    Result<UploadRow> begin_completion(std::string_view account_id, std::string_view upload_id, std::int64_t now);
    Result<AssetRow> finish_completion(std::string_view account_id, std::string_view upload_id, std::int64_t now);

    // Aborts an open or completing upload and releases its bytes; the parts
    // come back for removal. A completed upload: "409 upload_complete".
    // Aborting twice is no error (nothing more to release).
    Result<ReleasedUpload> abort_upload(std::string_view account_id, std::string_view upload_id, std::int64_t now);

    // The account's completed asset, or none.
    Result<std::optional<AssetRow>> asset(std::string_view account_id, std::string_view asset_id);

    Result<QuotaCounters> counters(std::string_view account_id);
    Result<AssetTotals> totals(std::string_view account_id);
    Result<std::vector<UploadRow>> uploads_of(std::string_view account_id);
    Result<std::vector<AssetRow>> assets_of(std::string_view account_id);
    // Every part that an upload still open, completing or complete lists, of
    // every account: what the part store must keep (as "<uploadId>/<n>-<sha256>").
    Result<std::vector<std::string>> kept_part_names();

    // For a caller already inside a transaction on the store's connection
    // (Store::with_connection), such as a commit that binds assets and
    // replaces a head manifest:
    // the bytes of the account's completed asset, or none;
    static Result<std::optional<std::int64_t>> completed_asset_bytes(sqlite3* db, std::string_view account_id,
                                                                     std::string_view asset_id);
    static Result<QuotaCounters> counters(sqlite3* db, std::string_view account_id);
    // adds delta (negative to give back) to the account's usedBytes.
    static Result<void> add_used_bytes(sqlite3* db, std::string_view account_id, std::int64_t delta);

private:
    explicit AssetRecords(Store& store) : store_(store) {}
    Store& store_;
};

}  // namespace pw::service
