// The account's canvases: the list, commits with their revision
// preconditions and receipts, the head manifest, commit receipts by mutation
// id, the change feed, and the collaborations list. Every route takes either
// session (desktop bearer or web cookie) and sees only the account's own
// records.

#include <charconv>

#include "cloud/identifiers.h"
#include "core/sha256.h"
#include "service/auth.h"
#include "service/commit_manifest.h"
#include "service/live_rooms.h"
#include "service/routes.h"

namespace pw::service {
namespace {

// What the desktop's proxy may send a commit: its whole body limit.
constexpr std::size_t kCommitBodyLimit = 8'454'144;
// Serves as both the default and the upper bound of "limit" for the canvas list and the change
// feed, so a client can ask for smaller pages but not larger ones.
constexpr int kPageRows = 100;
constexpr int kCollaborationRows = 100;
// This is 2^53 - 1, up to which a double holds each integer exactly. It caps the "after" position
// of the change feed.
constexpr std::int64_t kMaxSafeInteger = 9'007'199'254'740'991;

// Decimal digits only (leading zeros allowed) up to max; an absent value
// takes the fallback.
Result<std::int64_t> query_number(const HttpRequest& req, std::string_view key, std::int64_t low,
                                  std::int64_t high, std::int64_t fallback) {
    // Only a missing key takes the fallback. A key sent with no value, as in "limit=", goes on to
    // the digit check and is refused.
    if (!req.params.count(std::string(key))) return fallback;
    const std::string text = req.get_param_value(key);
    std::int64_t value = 0;
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    // Parsing starts after the leading zeros but keeps one digit: "0025" starts at index 2 and
    // gives 25, while "000" starts at its last zero and gives 0. An empty text starts at 0, so the
    // pointer arithmetic stays in range.
    std::size_t start = text.find_first_not_of('0');
    if (start == std::string::npos) start = text.empty() ? 0 : text.size() - 1;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    // The digit test is needed beside from_chars, which would accept a minus sign. The error code
    // catches a number too large for 64 bits, and the range test then applies the caller's bounds,
    // so "limit=0" fails against a low of 1.
    if (!digits || ec != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return fail("invalid_request");
    }
    return value;
}

// A canvas with a room shows the room: whether it takes edits, the slot it
// holds, its generation and seq, and its last change as the update time.
Json canvas_entry(const CanvasRow& row, const LiveRooms::RowFields* room) {
    // With a null room the entry reports no slot, generation 0 and seq 0. A room that is present
    // but not live still counts as holding the slot, so "live" and "slotOccupied" can differ.
    return {{"canvasId", row.canvas_id},
            {"revision", row.revision},
            {"name", row.name},
            {"updatedAt", room ? std::max(room->last_change_at, row.updated_at) : row.updated_at},
            {"live", room && room->live},
            {"livePaused", room && room->paused},
            {"slotOccupied", room != nullptr},
            {"generation", room ? room->generation : 0},
            {"seq", room ? room->seq : 0}};
}

// Stored rows and room fields come from two separate calls and are joined here by canvas id.
// Without a LiveRooms pointer the map stays empty and each canvas is listed as having no room.
Result<Reply> list_canvases(ServiceContext& ctx, CloudRecords& records, LiveRooms* rooms, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    const int limit = int(TRY(query_number(req, "limit", 1, kPageRows, kPageRows)));
    std::optional<std::string> cursor;
    if (req.params.count("cursor")) {
        cursor = req.get_param_value("cursor");
        if (!is_canonical_uuid(*cursor)) return fail("invalid_request");
    }
    const CanvasPage page = TRY(records.list_canvases(session.account_id, cursor, limit));
    std::map<std::string, LiveRooms::RowFields> live;
    if (rooms) live = TRY(rooms->row_fields(session.account_id));
    Json rows = Json::array();
    for (const auto& row : page.rows) {
        const auto found = live.find(row.canvas_id);
        rows.push_back(canvas_entry(row, found == live.end() ? nullptr : &found->second));
    }
    // The cursor is the canvas id of the last row sent, which the next request passes back as
    // "cursor". A page with "more" set must hold at least one row, since back() on an empty list
    // is undefined.
    const Json next = page.more ? Json(page.rows.back().canvas_id) : Json(nullptr);
    return Reply::of(200, {{"canvases", rows}, {"nextCursor", next}});
}

// Keeps an absent header apart from one sent empty: the first gives nullopt, the second an empty
// string.
std::optional<std::string> header_of(const HttpRequest& req, std::string_view name) {
    if (!req.has_header(name)) return std::nullopt;
    return req.get_header_value(name);
}

// An absent member and an explicit null both mean that no base revision is given. Another type is
// refused with its own error code, and the text itself is not checked here.
Result<std::optional<std::string>> base_revision_of(const Json& body) {
    const auto it = body.find("baseRevision");
    if (it == body.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail_with(400, "invalid_base_revision");
    return std::optional<std::string>(it->get<std::string>());
}

// Writes 16 random bytes as 32 lower-case hex digits, high half first, so the byte 0x0A becomes
// "0a".
std::string new_revision(RandomSource& random) {
    std::array<std::uint8_t, 16> bytes{};
    random.fill(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

Result<Reply> commit(ServiceContext& ctx, CloudRecords& records, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    const std::string canvas_id = req.matches[1];
    // A malformed id in the path gets the same answer as an unknown canvas, whereas malformed body
    // fields below get invalid_request.
    if (!is_canonical_uuid(canvas_id)) return fail("not_found");
    const Json body = TRY(json_object_body(req));
    const auto mutation_id = text_member(body, "mutationId");
    if (!mutation_id || !is_canonical_uuid(*mutation_id)) return fail("invalid_request");
    const std::optional<std::string> base_revision = TRY(base_revision_of(body));
    const auto manifest = body.find("manifest");
    // The values are positional and must follow the field order of CommitRequest. The hash covers
    // the parsed body written out again, so spacing between JSON tokens does not change it. A
    // missing or bad manifest does not end the route here: its error travels inside the request,
    // leaving records.commit to decide when it counts.
    CommitRequest request{session.account_id,
                          canvas_id,
                          *mutation_id,
                          sha256_hex(to_json_text(body)),
                          base_revision,
                          {header_of(req, "If-Match"), header_of(req, "If-None-Match")},
                          manifest == body.end() ? Result<CheckedManifest>(fail_with(422, "invalid_manifest"))
                                                 : check_commit_manifest(*manifest, canvas_id),
                          new_revision(ctx.random),
                          ctx.now()};
    const CommitReceipt receipt = TRY(records.commit(request));
    const Json answer = {{"canvasId", receipt.canvas_id},
                         {"mutationId", receipt.mutation_id},
                         {"revision", receipt.revision}};
    // The revision comes from the receipt, not from the one generated for this request, because a
    // replayed mutation is answered from its receipt. A replay gives 200 and a new commit 201.
    return Reply::of(receipt.replayed ? 200 : 201, answer).with_header("ETag", etag_of(receipt.revision));
}

Result<Reply> manifest(ServiceContext& ctx, CloudRecords& records, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    const std::string canvas_id = req.matches[1];
    if (!is_canonical_uuid(canvas_id)) return fail("not_found");
    ManifestAnswer found = TRY(records.manifest(session.account_id, canvas_id));
    if (found.lookup == CanvasLookup::Absent) return fail("not_found");
    if (found.lookup == CanvasLookup::Removed) return fail_with(410, "canvas_removed");
    Reply reply;
    reply.status = 200;
    // The manifest text goes out as it was returned, without being parsed. Only this field is
    // moved from, so the revision read for the ETag below is still intact.
    reply.text = std::move(found.head.manifest);
    reply.content_type = "application/json";
    return std::move(reply).with_header("ETag", etag_of(found.head.revision));
}

Result<Reply> mutation(ServiceContext& ctx, CloudRecords& records, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    const std::string mutation_id = req.matches[1];
    // A malformed mutation id and one without a receipt under this account give the same answer,
    // so the caller cannot tell them apart.
    if (!is_canonical_uuid(mutation_id)) return fail("not_found");
    const auto receipt = TRY(records.mutation(session.account_id, mutation_id));
    if (!receipt) return fail("not_found");
    return Reply::of(200, {{"operation", "commit_manifest"},
                           {"resultId", receipt->revision},
                           {"canvasId", receipt->canvas_id}});
}

Result<Reply> changes(ServiceContext& ctx, CloudRecords& records, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    const std::int64_t after = TRY(query_number(req, "after", 0, kMaxSafeInteger, 0));
    const int limit = int(TRY(query_number(req, "limit", 1, kPageRows, kPageRows)));
    const ChangePage page = TRY(records.changes(session.account_id, after, limit));
    Json rows = Json::array();
    for (const auto& c : page.rows) {
        rows.push_back({{"seq", c.seq},
                        {"operation", "commit_manifest"},
                        {"canvasId", c.canvas_id},
                        {"revision", c.revision},
                        {"mutationId", c.mutation_id},
                        {"committedAt", c.committed_at}});
    }
    // The last seq of the page becomes the next request's "after". On the final page this is null,
    // so a reader that wants to continue later must keep the seq of the last row it received.
    const Json next = page.more ? Json(page.rows.back().seq) : Json(nullptr);
    return Reply::of(200, {{"changes", rows}, {"nextAfter", next}});
}

Result<Reply> collaborations(ServiceContext& ctx, CloudRecords& records, const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx, req));
    Json rows = Json::array();
    // This list has no cursor: the row limit is fixed and the reply does not say whether more
    // entries exist.
    for (const auto& c : TRY(records.collaborations(session.account_id, kCollaborationRows))) {
        rows.push_back({{"token", c.token},
                        {"canvasId", c.canvas_id},
                        {"name", c.name},
                        {"ownerName", c.owner_name},
                        {"updatedAt", c.updated_at},
                        {"firstEditedAt", c.first_edited_at}});
    }
    return Reply::of(200, {{"canvases", rows}});
}

using CanvasRoute = Result<Reply> (*)(ServiceContext&, CloudRecords&, const HttpRequest&);

}  // namespace

void add_canvas_routes(RouteList& routes, ServiceContext& ctx, CloudRecords& records, LiveRooms* rooms) {
    // The handlers keep references to ctx and records, and the list handler also keeps the rooms
    // pointer, so these objects must outlive the routes. The route pointer is copied because the
    // parameter is gone once bind returns.
    auto bind = [&ctx, &records](CanvasRoute route) {
        return [&ctx, &records, route](const HttpRequest& req) { return route(ctx, records, req); };
    };
    // Registered without bind because list_canvases takes the rooms pointer as well and does not
    // fit the CanvasRoute signature.
    routes.push_back({Method::Get, api("/canvases"), [&ctx, &records, rooms](const HttpRequest& req) {
                          return list_canvases(ctx, records, rooms, req);
                      }});
    routes.push_back({Method::Post, api("/canvases/([^/]+)/commits"), bind(commit), kCommitBodyLimit});
    routes.push_back({Method::Get, api("/canvases/([^/]+)/manifest"), bind(manifest)});
    routes.push_back({Method::Get, api("/mutations/([^/]+)"), bind(mutation)});
    routes.push_back({Method::Get, api("/changes"), bind(changes)});
    routes.push_back({Method::Get, api("/collaborations"), bind(collaborations)});
}

}  // namespace pw::service
