#pragma once
// Sharing: who besides its owner may see or edit a canvas (nobody, named
// accounts, or anyone with the link), the link's token, and what a visitor
// of a token is allowed. Kept in cloud.sqlite3 beside the canvases.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/random.h"
#include "core/result.h"
#include "service/live_rooms.h"
#include "service/store.h"

namespace pw::service {

inline constexpr std::size_t kMaxShareMembers = 50;
inline constexpr int kUnknownMembersPerHour = 20;
inline constexpr int kUnknownTokensPerMinute = 60;
inline constexpr std::int64_t kMaxSharedUploadBytes = 50'000'000;
inline constexpr int kOpenUploadsPerUploader = 4;

struct ShareMember {
    std::string email;
    std::string account_id;
    std::string role;  // "viewer" or "editor"
};

struct ShareSettings {
    std::string visibility = "private";
    std::vector<ShareMember> members;
    std::optional<std::string> token;
    std::int64_t version = 0;

    Json json() const;
};

// What the owner asked for, with the members already found (their accounts).
struct ShareSave {
    std::string visibility;
    std::int64_t version = 0;
    std::vector<ShareMember> members;
    bool rotate = false;
};

// What a visitor of a token may do there.
struct ShareGrant {
    LiveRoomKey room;
    std::string token;
    std::string role;                  // "viewer", "editor" or "owner"
    std::optional<std::string> viewer;  // the signed-in visitor's account
    bool writes() const { return role != "viewer"; }
};

class SharedCanvases {
public:
    static Result<std::unique_ptr<SharedCanvases>> open(Store& store);

    // The owner's settings of a present canvas (404 not_found otherwise).
    Result<ShareSettings> settings(const LiveRoomKey& key);
    // 409 share_changed for another version; collaborations of accounts
    // that lose editing go with the save.
    Result<ShareSettings> save(const LiveRoomKey& key, const ShareSave& request, RandomSource& random);

    struct TokenRow {
        LiveRoomKey room;
        std::string visibility;
        bool removed = false;
        std::vector<ShareMember> members;
    };
    Result<std::optional<TokenRow>> by_token(std::string_view token);

    // An editor's accepted change: the collaboration is added on the first,
    // and its time follows the room's last change.
    Result<void> note_edit(const ShareGrant& grant, std::int64_t now);
    // The visitor's membership and collaboration go.
    Result<void> leave(const ShareGrant& grant);

    // Uploads a visitor made into the owner's account for the canvas.
    Result<int> open_uploads(std::string_view uploader);
    Result<void> record_upload(std::string_view upload_id, const LiveRoomKey& room, std::string_view uploader);
    Result<bool> uploaded_by(std::string_view upload_id, const LiveRoomKey& room, std::string_view uploader);

private:
    explicit SharedCanvases(Store& store) : store_(store) {}
    Store& store_;
};

// The role of a visitor on a token's canvas, or the refusal: anonymous 401
// session_required, others 403 share_forbidden.
Result<std::string> share_role(const SharedCanvases::TokenRow& row, const std::optional<std::string>& viewer);

}  // namespace pw::service
