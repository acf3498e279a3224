// Media assets: an upload is reserved for a file's size, its parts arrive
// one request each (streamed to the part store while hashed), and completing
// it makes the asset, which is read back by byte ranges. Every route takes
// either session; another account's upload or asset is absent (404).

#include <algorithm>
#include <charconv>
#include <mutex>
#include <set>

#include "cloud/identifiers.h"
#include "service/asset_records.h"
#include "service/auth.h"
#include "service/part_store.h"
#include "service/routes.h"

namespace pw::service {
namespace {

// One download answer holds at most one part's worth of bytes.
constexpr std::int64_t kMaxRangeBytes = kPartBytes;

Json upload_answer(const UploadRow& u) {
    return {{"uploadId", u.id},
            {"assetId", u.asset_id},
            {"state", std::string(upload_state_text(u.state))},
            {"bytes", u.bytes},
            {"expiresAt", u.expires_at}};
}

Json part_entry(const PartRow& p) { return {{"bytes", p.bytes}, {"partNumber", p.part_number}, {"sha256", p.sha256}}; }

Json parts_answer(const std::vector<PartRow>& parts) {
    Json list = Json::array();
    for (const auto& p : parts) list.push_back(part_entry(p));
    return list;
}

// Upper-case digits are refused because digests are compared as plain text later: the same digest
// in two spellings would pass for two different contents.
bool is_lower_hex_digest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A decimal number of 1 to `digits` digits without a leading zero.
std::optional<std::int64_t> decimal(std::string_view text, std::size_t digits) {
    // Refusing a leading zero gives each part one spelling: "7" is accepted, "07" is not. A lone
    // "0" passes here and is left to the callers.
    if (text.empty() || text.size() > digits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text with anything after the number, such as "12x", stops from_chars early and is refused.
    // So is a 19-digit number above 9223372036854775807, which from_chars reports as out of range.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Drops the parameters and the case: "Application/Octet-Stream; charset=x" becomes
// "application/octet-stream". An absent header should not match any type a route asks for.
std::string content_type_of(const HttpRequest& req) {
    std::string type = req.get_header_value("Content-Type");
    const auto semicolon = type.find(';');
    if (semicolon != std::string::npos) type.resize(semicolon);
    while (!type.empty() && type.back() == ' ') type.pop_back();
    // tolower is undefined for negative values, which a plain char can hold, hence the cast.
    for (auto& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// Holds what the upload and asset handlers share. The route lambdas keep one instance alive
// through a shared_ptr, and requests may run on it at the same time, so busy_ is touched only
// under its mutex. The constructor dereferences ctx.assets and ctx.parts, so both must be set
// before one is made.
class AssetRoutes {
public:
    AssetRoutes(ServiceContext& ctx, UploadActorOf actor_of, std::size_t first_group)
        : ctx_(ctx), records_(*ctx.assets), parts_(*ctx.parts), actor_of_(std::move(actor_of)), group_(first_group) {}

    Result<Reply> reserve(const HttpRequest& req);
    Result<Reply> show_upload(const HttpRequest& req);
    Result<std::unique_ptr<StreamedBody>> open_part(const HttpRequest& req);
    Result<Reply> complete(const HttpRequest& req);
    Result<Reply> abort(const HttpRequest& req);
    Result<Reply> show_asset(const HttpRequest& req);
    Result<Reply> download(const HttpRequest& req);

    // Parts in flight, one request each: a second is "part_busy".
    bool claim(const std::string& key) {
        // insert() reports false when the key is already there. Each successful claim needs one
        // release(), or the part stays "part_busy" for as long as this object lives.
        std::lock_guard lock(busy_mutex_);
        return busy_.insert(key).second;
    }
    void release(const std::string& key) {
        std::lock_guard lock(busy_mutex_);
        busy_.erase(key);
    }

    ServiceContext& ctx() { return ctx_; }
    AssetRecords& records() { return records_; }
    PartStore& parts() { return parts_; }

    // The files of uploads that were given up go once their rows say so; a
    // removal that fails leaves files no row lists, which nothing reads.
    void remove_files(const std::vector<ReleasedUpload>& released) {
        for (const auto& gone : released) (void)parts_.remove_upload(gone.upload_id);
    }

private:
    Result<UploadRow> account_upload(const UploadActor& actor, const std::string& id);
    Result<UploadRow> present_upload(const UploadActor& actor, const std::string& id);

    ServiceContext& ctx_;
    AssetRecords& records_;
    PartStore& parts_;
    UploadActorOf actor_of_;
    // 1 for the account's own routes and 2 where the prefix already has a group for the actor. In
    // the part route the next group is the part number.
    std::size_t group_;  // the path group of the upload id
    std::mutex busy_mutex_;
    std::set<std::string> busy_;
};

// The account's upload by the id in the path (an unknown or malformed id is
// 404); an upload that expired on the way loses its files.
Result<UploadRow> AssetRoutes::account_upload(const UploadActor& actor, const std::string& id) {
    if (!is_canonical_uuid(id)) return fail_with(404, "not_found");
    // `owns` is optional and is not set for an account's own uploads. It runs before the records
    // are read, so its error is the one the caller sees.
    if (actor.owns) TRY(actor.owns(id));
    std::vector<ReleasedUpload> released;
    auto row = TRY(records_.upload(actor.account_id, id, ctx_.now(), &released));
    remove_files(released);
    if (!row) return fail_with(404, "not_found");
    return std::move(*row);
}

// The same, and one that was aborted or expired is 410.
Result<UploadRow> AssetRoutes::present_upload(const UploadActor& actor, const std::string& id) {
    UploadRow row = TRY(account_upload(actor, id));
    // Other states pass, so a caller that needs an open upload must test for that itself, as
    // open_part does.
    if (row.state == UploadState::Aborted || row.state == UploadState::Expired) return fail_with(410, "upload_gone");
    return row;
}

Result<Reply> AssetRoutes::reserve(const HttpRequest& req) {
    const Json body = TRY(json_object_body(req));
    const UploadActor actor = TRY(actor_of_(req));
    const auto mutation = text_member(body, "mutationId");
    // The client picks this id and sends it again when it retries, which lets the records
    // recognise a repeated reservation.
    if (!mutation || !is_canonical_uuid(*mutation)) return fail_with(400, "invalid_request");
    const auto bytes = body.find("bytes");
    // The type is tested before get(), which would otherwise throw on text. An unsigned number too
    // large for int64 turns negative in the conversion, for example 2^64-1 into -1, and fails the
    // lower bound.
    if (bytes == body.end() || !bytes->is_number_integer() || bytes->get<std::int64_t>() < 1 ||
        bytes->get<std::int64_t>() > actor.max_bytes) {
        return fail_with(400, "invalid_upload_size");
    }
    // Runs before anything is reserved, and for a repeated request too.
    if (actor.may_reserve) TRY(actor.may_reserve());
    std::vector<ReleasedUpload> released;
    const Reservation made = TRY(records_.reserve_upload(actor.account_id, *mutation, bytes->get<std::int64_t>(),
                                                         ctx_.now(), ctx_.random, &released, actor.asset_is_upload));
    // Reserving may also give up other uploads of the account; their files go here, after the rows
    // were changed.
    remove_files(released);
    // A replayed reservation was announced when it was made, so the hook runs only for a new one.
    // The status tells the two apart: 201 for new, 200 for replayed.
    if (actor.reserved && !made.replayed) TRY(actor.reserved(made.upload.id));
    return Reply::of(made.replayed ? 200 : 201, upload_answer(made.upload));
}

Result<Reply> AssetRoutes::show_upload(const HttpRequest& req) {
    const UploadActor actor = TRY(actor_of_(req));
    const UploadRow upload = TRY(present_upload(actor, req.matches[group_]));
    Json answer = upload_answer(upload);
    answer["parts"] = parts_answer(TRY(records_.parts(upload.id)));
    return Reply::of(200, std::move(answer));
}

// One part's body on its way to the part store.
class PartBody final : public StreamedBody {
public:
    // Takes over the claim that open_part made on busy_key; from here on the destructor is what
    // releases it.
    PartBody(AssetRoutes& routes, UploadActor session, UploadRow upload, std::int64_t part_number,
             std::int64_t length, std::string digest, std::string busy_key, std::unique_ptr<PartWriter> writer)
        : routes_(routes),
          session_(std::move(session)),
          upload_(std::move(upload)),
          part_number_(part_number),
          length_(length),
          digest_(std::move(digest)),
          busy_key_(std::move(busy_key)),
          writer_(std::move(writer)) {}
    // Runs however the request ends. The writer goes first, so that its unfinished file is dealt
    // with before another request can claim the same part.
    ~PartBody() override {
        writer_.reset();
        routes_.release(busy_key_);
    }

    Result<void> write(std::string_view piece) override {
        // Counted before writing, so the piece that crosses the announced length is not written.
        // With a length of 10, pieces of 6 and 5 bytes reach 11 and the second is refused.
        received_ += std::int64_t(piece.size());
        if (received_ > length_) return fail_with(400, "part_size_mismatch");
        return writer_->write(piece);
    }

    Result<Reply> finish() override {
        // write() stops a body that is too long; this catches one that ended too short.
        if (received_ != length_) return fail_with(400, "part_size_mismatch");
        // Read before put_part, which replaces the row: afterwards the old digest, and with it the
        // name of the old file, could not be found.
        const auto before = TRY(routes_.records().parts(upload_.id));
        auto stored = writer_->finish(digest_);
        writer_.reset();
        // If the upload is over, the client hears 410 instead of the storage error that its
        // vanished folder may have caused. Otherwise the store's own error stands, such as a
        // digest mismatch.
        if (!stored) return upload_ended_meanwhile() ? fail_with(410, "upload_gone") : tl::unexpected(stored.error());
        // The same bytes sent again land on the file the records already
        // name; other bytes replace that file once the records name theirs.
        const auto listed = std::find_if(before.begin(), before.end(),
                                         [&](const PartRow& p) { return p.part_number == part_number_; });
        const bool same_as_listed = listed != before.end() && listed->sha256 == digest_;
        // The file is in place before the row names it, and the old file goes only after the row
        // has changed. In the other order a failure between the steps could leave a row that names
        // no file.
        auto recorded = routes_.records().put_part(session_.account_id, upload_.id, {part_number_, length_, digest_},
                                                   routes_.ctx().now());
        if (!recorded) {
            // The upload was completed or given up meanwhile: a new file is nobody's.
            if (!same_as_listed) (void)routes_.parts().remove_part(*stored);
            return tl::unexpected(recorded.error());
        }
        // With an equal digest the listed file is the one just stored, so removing it would lose
        // the part.
        if (listed != before.end() && !same_as_listed) {
            (void)routes_.parts().remove_part({upload_.id, part_number_, listed->sha256});
        }
        return Reply::of(200, part_entry({part_number_, length_, digest_}));
    }

    // The byte count is what has arrived so far, and the digest is the announced one, not one
    // computed from those bytes.
    std::optional<std::string> summary() const override {
        return std::to_string(received_) + " bytes, sha256 " + digest_;
    }

private:
    // An abort or expiry while the part was written takes its folder away.
    bool upload_ended_meanwhile() const {
        auto now = routes_.records().upload(session_.account_id, upload_.id, routes_.ctx().now());
        // A lookup that fails or finds no row counts as not ended, so the caller keeps the
        // original error.
        return now && *now && ((*now)->state == UploadState::Aborted || (*now)->state == UploadState::Expired);
    }

    // A plain reference, so the AssetRoutes object must outlive every body it opened.
    AssetRoutes& routes_;
    UploadActor session_;
    UploadRow upload_;
    std::int64_t part_number_;
    std::int64_t length_;
    std::string digest_;
    std::string busy_key_;
    std::unique_ptr<PartWriter> writer_;
    std::int64_t received_ = 0;
};

// Everything about the part is checked from the head, the announced length
// included, before a byte of the body is read.
Result<std::unique_ptr<StreamedBody>> AssetRoutes::open_part(const HttpRequest& req) {
    const UploadActor session = TRY(actor_of_(req));
    const UploadRow upload = TRY(present_upload(session, req.matches[group_]));
    if (upload.state != UploadState::Open) return fail_with(409, "upload_not_open");
    // Two digits are enough: the default limit of 536870912 bytes makes 64 parts of 8 MiB. A
    // length of 0 means the upload has no such part.
    const auto part_number = decimal(req.matches[group_ + 1], 2);
    if (!part_number || part_length(upload.bytes, *part_number) == 0) return fail_with(404, "not_found");
    if (content_type_of(req) != "application/octet-stream") return fail_with(415, "unsupported_media_type");
    const std::string digest = req.get_header_value("X-Content-SHA256");
    if (!is_lower_hex_digest(digest)) return fail_with(400, "invalid_digest");
    // A chunked body announces no length, and the exact length is needed before the first byte is
    // taken.
    if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) {
        return fail_with(411, "length_required");
    }
    const std::int64_t length = part_length(upload.bytes, *part_number);
    const auto announced = decimal(req.get_header_value("Content-Length"), 19);
    // A shorter length is refused as well as a longer one, since each part has exactly one valid
    // size.
    if (!announced || *announced != length) return fail_with(413, "part_size_mismatch");

    std::string busy_key = upload.id + "/" + std::to_string(*part_number);
    // Claimed after all the checks, so the returns above have nothing to release. From here on,
    // either the failure branch below or PartBody's destructor gives the claim back.
    if (!claim(busy_key)) return fail_with(409, "part_busy");
    auto writer = parts_.begin_part(upload.id, *part_number);
    if (!writer) {
        release(busy_key);
        return tl::unexpected(writer.error());
    }
    return std::unique_ptr<StreamedBody>(new PartBody(*this, session, upload, *part_number, length, digest,
                                                      std::move(busy_key), std::move(*writer)));
}

Result<Reply> AssetRoutes::complete(const HttpRequest& req) {
    TRY(json_object_body(req, EmptyBody::Allowed));
    const UploadActor session = TRY(actor_of_(req));
    // Uses account_upload, not present_upload, so begin_completion decides what an upload in any
    // other state gets.
    const UploadRow upload = TRY(account_upload(session, req.matches[group_]));
    const UploadRow completing = TRY(records_.begin_completion(session.account_id, upload.id, ctx_.now()));
    // For any other state the files are not looked at again, and finish_completion alone gives the
    // answer.
    if (completing.state == UploadState::Completing) {
        // Every listed part must be there to read before it becomes an asset.
        for (const auto& part : TRY(records_.parts(upload.id))) {
            // The descriptor is closed again at once: this shows that the file can be opened but
            // does not hash it again. An error returns before finish_completion, so no asset is
            // made.
            TRY(parts_.open_part({upload.id, part.part_number, part.sha256}));
        }
    }
    const AssetRow asset = TRY(records_.finish_completion(session.account_id, upload.id, ctx_.now()));
    return Reply::of(200, {{"assetId", asset.id}, {"bytes", asset.bytes}});
}

Result<Reply> AssetRoutes::abort(const HttpRequest& req) {
    const UploadActor session = TRY(actor_of_(req));
    const std::string& id = req.matches[group_];
    if (!is_canonical_uuid(id)) return fail_with(404, "not_found");
    if (session.owns) TRY(session.owns(id));
    // abort_upload decides from the state in the records; the files are removed only after it
    // succeeds.
    const ReleasedUpload released = TRY(records_.abort_upload(session.account_id, id, ctx_.now()));
    remove_files({released});
    return Reply::of(200, {{"uploadId", released.upload_id}, {"state", "aborted"}});
}

Result<Reply> AssetRoutes::show_asset(const HttpRequest& req) {
    // The asset routes authenticate directly and read group 1, so they fit only paths without an
    // actor prefix. add_asset_routes is the one place that registers them.
    const SessionRow session = TRY(authenticate_request(ctx_, req));
    if (!is_canonical_uuid(req.matches[1])) return fail_with(404, "not_found");
    // The lookup takes the account as well as the id, so another account's asset gives no row and
    // the same 404 as an unknown one.
    const auto asset = TRY(records_.asset(session.account_id, req.matches[1]));
    if (!asset) return fail_with(404, "not_found");
    const auto parts = TRY(records_.parts(asset->upload_id));
    return Reply::of(200, {{"assetId", asset->id},
                           {"bytes", asset->bytes},
                           {"partBytes", kPartBytes},
                           {"partCount", std::int64_t(parts.size())},
                           {"parts", parts_answer(parts)}});
}

struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;  // inclusive
};

// "bytes=a-b": one range with both ends, inside the file, at most 8 MiB.
std::optional<ByteRange> parse_range(std::string_view header, std::int64_t total) {
    constexpr std::string_view kUnit = "bytes=";
    // Accepts "bytes=0-99", which is 100 bytes. Open forms such as "bytes=100-" and "bytes=-100"
    // fail because one side is empty, and a list such as "bytes=0-1,5-6" fails because "1,5-6" is
    // not a number.
    if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
    header.remove_prefix(kUnit.size());
    const auto dash = header.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = decimal(header.substr(0, dash), 19);
    const auto last = decimal(header.substr(dash + 1), 19);
    // An end past the file is refused, not shortened: for 100 bytes the highest valid end is 99.
    if (!first || !last || *first > *last || *last >= total) return std::nullopt;
    // Both ends are inside the file by now, so the sum cannot overflow. "bytes=0-8388607" is
    // exactly 8 MiB and passes; one byte more is refused.
    if (*last - *first + 1 > kMaxRangeBytes) return std::nullopt;
    return ByteRange{*first, *last};
}

// A byte range of an asset read from its part files as it is sent.
class PartRangeSource final : public ResponseBodySource {
public:
    // A stretch of one part file: file_offset is where it starts in that file, not in the asset.
    struct Segment {
        UniqueFd file;
        std::int64_t file_offset = 0;
        std::int64_t length = 0;
    };
    explicit PartRangeSource(std::vector<Segment> segments) : segments_(std::move(segments)) {}

    // The offset counts from the start of the answer, not of the asset. One call reads from one
    // segment only, so it may return fewer bytes than asked and the caller must ask again. With
    // segments of 100 and 50 bytes, offset 120 and size 64 read 30 bytes, starting 20 into the
    // second.
    std::int64_t read(std::uint64_t offset, char* out, std::size_t size) override {
        std::int64_t skip = std::int64_t(offset);
        for (auto& segment : segments_) {
            if (skip >= segment.length) {
                skip -= segment.length;
                continue;
            }
            const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(size), segment.length - skip));
            // pread takes its position as an argument, so no state is kept between calls and
            // offsets may be read in any order.
            const ssize_t got = ::pread(segment.file.get(), out, want, segment.file_offset + skip);
            return got > 0 ? got : -1;  // a part file shorter than its row ends the answer
        }
        // The offset is at or past the end of all segments, or there are none.
        return 0;
    }

private:
    std::vector<Segment> segments_;
};

// The asset's bytes in the range asked, or whole when no range was asked
// and the whole may be sent.
Result<Reply> asset_bytes(ServiceContext& ctx, std::string_view account_id, std::string_view asset_id,
                          const HttpRequest& req, bool whole_allowed) {
    if (!is_canonical_uuid(asset_id)) return fail_with(404, "not_found");
    const auto asset = TRY(ctx.assets->asset(account_id, asset_id));
    if (!asset) return fail_with(404, "not_found");
    // More than one Range header leaves `range` empty and gives 416. So does none at all where the
    // whole may not be sent.
    const std::size_t ranges = req.get_header_value_count("Range");
    const bool whole = whole_allowed && ranges == 0;
    // The whole asset skips parse_range and with it the 8 MiB limit.
    const auto range = whole ? std::optional<ByteRange>(ByteRange{0, asset->bytes - 1})
                       : ranges == 1 ? parse_range(req.get_header_value("Range"), asset->bytes)
                                     : std::nullopt;
    if (!range) return fail_with(416, "range_not_satisfiable");
    std::vector<PartRangeSource::Segment> segments;
    // The segments are sent in the order of these rows, so they must come sorted by part number.
    for (const auto& part : TRY(ctx.assets->parts(asset->upload_id))) {
        const std::int64_t start = (part.part_number - 1) * kPartBytes;
        const std::int64_t end = start + part.bytes;  // exclusive
        // Skips parts that lie wholly before or after the range; `end` is exclusive while
        // range->last is inclusive.
        if (end <= range->first || start > range->last) continue;
        const std::int64_t from = std::max(start, range->first);
        const std::int64_t to = std::min(end, range->last + 1);
        // Bytes 8388600-8388615 touch two parts: part 1 gives 8 bytes from offset 8388600 and part
        // 2 gives 8 from offset 0. All files are opened before the reply is built, so a missing
        // one becomes an error answer, not a body cut short.
        segments.push_back({TRY(ctx.parts->open_part({asset->upload_id, part.part_number, part.sha256})), from - start,
                            to - from});
    }
    const std::int64_t length = range->last - range->first + 1;
    Reply reply;
    reply.status = whole ? 200 : 206;
    reply.content_type = "application/octet-stream";
    reply.source = std::make_shared<PartRangeSource>(std::move(segments));
    reply.source_length = std::uint64_t(length);
    // The filter may replace the source, but the status and length set above stay, so its source
    // must yield just as many bytes.
    if (ctx.download_filter) reply.source = ctx.download_filter(asset->id, std::move(reply.source));
    if (!whole) {
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                        std::to_string(range->last) + "/" +
                                                        std::to_string(asset->bytes));
    }
    if (whole_allowed) reply.headers.emplace_back("Accept-Ranges", "bytes");
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

Result<Reply> AssetRoutes::download(const HttpRequest& req) {
    const SessionRow session = TRY(authenticate_request(ctx_, req));
    // Passes false, so a download must name a range, and a request without one gets 416.
    return asset_bytes(ctx_, session.account_id, req.matches[1], req, false);
}

}  // namespace

Result<Reply> serve_asset_bytes(ServiceContext& ctx, std::string_view account_id, std::string_view asset_id,
                                const HttpRequest& req) {
    // asset_bytes dereferences both pointers, so a service without asset storage has to be
    // answered here.
    if (!ctx.assets || !ctx.parts) return fail_with(404, "not_found");
    return asset_bytes(ctx, account_id, asset_id, req, true);
}

Result<void> release_expired_uploads(ServiceContext& ctx, std::string_view account_id) {
    if (!ctx.assets || !ctx.parts) return {};
    // The rows are expired first and the files follow. A removal that fails is ignored, since the
    // reservation has already been given back.
    for (const auto& gone : TRY(ctx.assets->expire_due_uploads(account_id, ctx.now()))) {
        (void)ctx.parts->remove_upload(gone.upload_id);
    }
    return {};
}

Result<void> release_all_expired_uploads(ServiceContext& ctx) {
    if (!ctx.assets || !ctx.parts) return {};
    for (const auto& account : TRY(ctx.assets->accounts_with_due_uploads(ctx.now()))) {
        // An error ends the pass; accounts handled before it keep their result.
        TRY(release_expired_uploads(ctx, account));
    }
    return {};
}

void add_shared_upload_routes(RouteList& routes, ServiceContext& ctx, const std::string& prefix,
                              UploadActorOf actor_of) {
    if (!ctx.assets || !ctx.parts) return;
    // Group 2 is the upload id because the prefix holds group 1, so the prefix must contain
    // exactly one capturing group. All the lambdas share this one object, and so one set of busy
    // parts.
    auto uploads = std::make_shared<AssetRoutes>(ctx, std::move(actor_of), 2);
    routes.push_back({Method::Post, api(prefix + "/uploads"), [uploads](const auto& req) { return uploads->reserve(req); }});
    // The body is streamed, so the handler is null and open_part runs from the request head.
    routes.push_back({Method::Put, api(prefix + "/uploads/([^/]+)/parts/([^/]+)"), nullptr, std::size_t(kPartBytes),
                      [uploads](const HttpRequest& req) { return uploads->open_part(req); }});
    routes.push_back({Method::Post, api(prefix + "/uploads/([^/]+)/complete"),
                      [uploads](const auto& req) { return uploads->complete(req); }});
    routes.push_back({Method::Delete, api(prefix + "/uploads/([^/]+)"),
                      [uploads](const auto& req) { return uploads->abort(req); }});
}

void add_asset_routes(RouteList& routes, ServiceContext& ctx) {
    if (!ctx.assets || !ctx.parts) return;
    // Leaves the hooks unset and the size limit at its default, so an account's own uploads meet
    // only the checks in AssetRoutes and the records.
    UploadActorOf own = [&ctx](const HttpRequest& req) -> Result<UploadActor> {
        const SessionRow session = TRY(authenticate_request(ctx, req));
        UploadActor actor;
        actor.account_id = session.account_id;
        return actor;
    };
    auto assets = std::make_shared<AssetRoutes>(ctx, std::move(own), 1);
    routes.push_back({Method::Post, api("/assets/uploads"), [assets](const auto& req) { return assets->reserve(req); }});
    routes.push_back({Method::Get, api("/assets/uploads/([^/]+)"),
                      [assets](const auto& req) { return assets->show_upload(req); }});
    routes.push_back({Method::Put, api("/assets/uploads/([^/]+)/parts/([^/]+)"), nullptr,
                      std::size_t(kPartBytes),
                      [assets](const HttpRequest& req) { return assets->open_part(req); }});
    routes.push_back({Method::Post, api("/assets/uploads/([^/]+)/complete"),
                      [assets](const auto& req) { return assets->complete(req); }});
    routes.push_back({Method::Delete, api("/assets/uploads/([^/]+)"),
                      [assets](const auto& req) { return assets->abort(req); }});
    // The group cannot cross a slash, so paths below "/assets/uploads/" do not match. A GET of
    // "/assets/uploads" itself does match, with "uploads" as the id, and gets 404 because that is
    // not a UUID.
    routes.push_back({Method::Get, api("/assets/([^/]+)"), [assets](const auto& req) { return assets->show_asset(req); }});
    routes.push_back({Method::Get, api("/assets/([^/]+)/download"),
                      [assets](const auto& req) { return assets->download(req); }});
}

}  // namespace pw::service
