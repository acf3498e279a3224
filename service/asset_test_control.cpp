/*
 * Lets tests break part storage and downloads on request, then compare an account's stored files
 * with its records. attach comes first: it replaces the service's part store with a
 * fault-injecting one and installs a download filter. The POST routes then set faults, the filter
 * uses them up as it is handed matching downloads, and reset drops them together with the part
 * files. The list of download faults is shared by the routes, the filter and reset, so mutex_
 * guards it. The audit reports disagreements as data; it fails only when a lookup itself fails.
 */
#include "service/asset_test_control.h"

#include <unistd.h>

#include <charconv>

#include "core/sha256.h"
#include "service/asset_records.h"

namespace pw::service {
namespace {

// The bytes of a download with a fault applied at one offset: cut there
// (the connection ends mid-body) or one byte changed there.
class FaultedSource final : public ResponseBodySource {
public:
    FaultedSource(std::shared_ptr<ResponseBodySource> inner, DownloadFault fault)
        : inner_(std::move(inner)), fault_(std::move(fault)) {}

    // The fault is tied to an offset in the whole body, not to a call, so the outcome is the same
    // however the caller splits its reads.
    std::int64_t read(std::uint64_t offset, char* out, std::size_t size) override {
        if (fault_.kind == DownloadFault::Kind::Truncate) {
            if (offset >= fault_.at_byte) return -1;
            // Bytes before the cut are still delivered. With at_byte 10, a read of 4 at offset 8
            // is shortened to 2, and the next read, at offset 10, returns -1. With at_byte 0 the
            // first read already fails.
            size = std::min<std::uint64_t>(size, fault_.at_byte - offset);
        }
        const std::int64_t got = inner_->read(offset, out, size);
        // The byte is changed only in the read that really returned it: with at_byte 120, a read
        // at offset 100 that got 50 bytes changes out[20]. An offset past the body's end changes
        // nothing. XOR with a nonzero value never leaves the byte as it was.
        if (fault_.kind == DownloadFault::Kind::Corrupt && got > 0 && fault_.at_byte >= offset &&
            fault_.at_byte < offset + std::uint64_t(got)) {
            out[fault_.at_byte - offset] = char(out[fault_.at_byte - offset] ^ 0x5a);
        }
        return got;
    }

private:
    std::shared_ptr<ResponseBodySource> inner_;
    DownloadFault fault_;
};

// A member of the wrong type counts as absent, so callers that use value_or fall back to their
// default: "times": "3" gives 1, not an error.
std::optional<std::int64_t> int_member(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// What a listed part's file holds: its length and digest, or why not.
std::optional<std::string> check_part_file(PartStore& parts, const StoredPart& part, std::int64_t bytes) {
    auto fd = parts.open_part(part);
    if (!fd) return "part file missing: " + part.upload_id + " part " + std::to_string(part.part_number);
    Sha256 hash;
    // The file is hashed in pieces of at most 1 MiB, so memory use does not grow with the part.
    std::vector<char> buffer(1u << 20);
    std::int64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd->get(), buffer.data(), buffer.size());
        if (got < 0) return "part file unreadable: " + part.upload_id;
        if (got == 0) break;
        total += got;
        hash.update(std::string_view(buffer.data(), std::size_t(got)));
    }
    const std::string digest = to_hex(hash.finish());
    // The length is compared as well as the digest, because the row's byte count can be wrong
    // while its digest still fits the file.
    if (total != bytes || digest != part.sha256) {
        return "part file differs from its row: " + part.upload_id + " part " + std::to_string(part.part_number);
    }
    return std::nullopt;
}

}  // namespace

// The context keeps a pointer into faulting_ and a filter that captures this, so this object and
// `files` must outlive the context's use of them.
void AssetTestControl::attach(ServiceContext& ctx, FilePartStore& files) {
    files_ = &files;
    faulting_.emplace(files);
    ctx.parts = &*faulting_;
    ctx.download_filter = [this](std::string_view asset_id, std::shared_ptr<ResponseBodySource> bytes) {
        auto fault = take_download_fault(asset_id);
        if (!fault) return bytes;
        return std::shared_ptr<ResponseBodySource>(std::make_shared<FaultedSource>(std::move(bytes), *fault));
    };
}

std::optional<DownloadFault> AssetTestControl::take_download_fault(std::string_view asset_id) {
    std::lock_guard lock(mutex_);
    for (auto it = download_faults_.begin(); it != download_faults_.end(); ++it) {
        if (it->asset_id && *it->asset_id != asset_id) continue;
        // Copied before the erase below, which would leave the iterator dangling.
        DownloadFault fault = *it;
        // With times 2, the first match leaves 1 and the second removes the entry. A negative
        // count fails the first test, so it is never lowered and the fault stays until reset.
        if (it->times > 0 && --it->times == 0) download_faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

Result<void> AssetTestControl::reset() {
    {
        // The inner scope releases the mutex before the file work below, so downloads asking for a
        // fault do not wait for the deletion.
        std::lock_guard lock(mutex_);
        download_faults_.clear();
    }
    if (faulting_) faulting_->set_fault(PartFault::None, 0);
    // Goes to the plain store, not through the fault-injecting one. If clearing fails, the faults
    // are already gone and the error is returned; before attach there is no store and this step is
    // skipped.
    if (files_) TRY(files_->clear());
    return {};
}

void AssetTestControl::add_routes(RouteList& routes, ServiceContext& ctx) {
    routes.push_back({Method::Post, "/__test/part-store", [this](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          const std::string kind = text_member(body, "fault").value_or("");
                          const int times = int(int_member(body, "times").value_or(1));
                          PartFault fault = PartFault::None;
                          if (kind == "no_space") fault = PartFault::NoSpace;
                          else if (kind == "rename") fault = PartFault::RenameFails;
                          else if (kind != "none") return fail("invalid_request");
                          // Refused before attach, when there is no store to set a fault on. A
                          // count of 0 is refused even with "none", where leaving `times` out
                          // gives 1.
                          if (!faulting_ || times == 0) return fail("invalid_request");
                          faulting_->set_fault(fault, times);
                          return Reply::of(200, Json::object());
                      }});
    routes.push_back({Method::Post, "/__test/downloads", [this](const HttpRequest& req) -> Result<Reply> {
                          const Json body = TRY(json_object_body(req));
                          DownloadFault fault;
                          const std::string kind = text_member(body, "kind").value_or("");
                          // Truncate is the default kind of DownloadFault, so "truncate" needs
                          // only to be recognised, not assigned.
                          if (kind == "corrupt") fault.kind = DownloadFault::Kind::Corrupt;
                          else if (kind != "truncate") return fail("invalid_request");
                          // Without assetId the fault stays open to any asset and hits the next
                          // download that no earlier fault in the list takes.
                          fault.asset_id = text_member(body, "assetId");
                          const auto at = int_member(body, "atByte").value_or(0);
                          fault.times = int(int_member(body, "times").value_or(1));
                          if (at < 0 || fault.times == 0) return fail("invalid_request");
                          fault.at_byte = std::uint64_t(at);
                          // Locked only once the request has proved valid; the filter may be
                          // walking the same list from another thread.
                          std::lock_guard lock(mutex_);
                          download_faults_.push_back(std::move(fault));
                          return Reply::of(200, Json::object());
                      }});
    // The handler keeps a reference to the context, which must therefore outlive the routes.
    routes.push_back({Method::Get, "/__test/assets/audit", [&ctx](const HttpRequest& req) -> Result<Reply> {
                          const std::string manifests = req.get_param_value("manifestBytes");
                          std::int64_t manifest_bytes = 0;
                          const auto [end, error] = std::from_chars(manifests.data(), manifests.data() + manifests.size(),
                                                                    manifest_bytes);
                          // An absent parameter counts as 0, though from_chars reports an error
                          // for empty text. The end check refuses trailing characters: "12x"
                          // parses as 12 but stops short of the end.
                          if (!manifests.empty() && (error != std::errc() || end != manifests.data() + manifests.size())) {
                              return fail("invalid_request");
                          }
                          return Reply::of(200, TRY(audit_assets(ctx, req.get_param_value("accountId"), manifest_bytes)));
                      }});
}

Result<Json> audit_assets(ServiceContext& ctx, std::string_view account_id, std::int64_t manifest_bytes) {
    AssetRecords& records = *ctx.assets;
    Json problems = Json::array();
    Json assets = Json::array();
    for (const auto& asset : TRY(records.assets_of(account_id))) {
        assets.push_back({{"assetId", asset.id}, {"bytes", asset.bytes}, {"uploadId", asset.upload_id}});
    }
    Json uploads = Json::array();
    for (const auto& upload : TRY(records.uploads_of(account_id))) {
        Json parts = Json::array();
        std::int64_t listed_bytes = 0;
        for (const auto& part : TRY(records.parts(upload.id))) {
            parts.push_back({{"partNumber", part.part_number}, {"bytes", part.bytes}, {"sha256", part.sha256}});
            listed_bytes += part.bytes;
            if (auto problem = check_part_file(*ctx.parts, {upload.id, part.part_number, part.sha256}, part.bytes)) {
                problems.push_back(*problem);
            }
        }
        // Only a completed upload must add up: parts of 600 and 300 bytes are a problem for a
        // completed upload of 1000, but normal for one still open.
        if (upload.state == UploadState::Complete && listed_bytes != upload.bytes) {
            problems.push_back("completed upload without all its parts: " + upload.id);
        }
        uploads.push_back({{"uploadId", upload.id},
                           {"mutationId", upload.mutation_id},
                           {"assetId", upload.asset_id},
                           {"state", std::string(upload_state_text(upload.state))},
                           {"bytes", upload.bytes},
                           {"parts", parts}});
    }
    // The inventory is not asked for by account, so a temporary file left by another account's
    // upload shows up here too.
    const PartInventory inventory = TRY(ctx.parts->inventory());
    for (const auto& name : inventory.temporaries) problems.push_back("temporary file left: " + name);
    const QuotaCounters counters = TRY(records.counters(account_id));
    const AssetTotals totals = TRY(records.totals(account_id));
    // For example, 700 bytes of completed assets and manifest_bytes of 300 require usedBytes to be
    // 1000. A caller that leaves out the manifests gets a problem for an account that has some.
    if (counters.used_bytes != totals.completed_asset_bytes + manifest_bytes) {
        problems.push_back("usedBytes differs from the recomputation");
    }
    if (counters.reserved_bytes != totals.open_upload_bytes) {
        problems.push_back("reservedBytes differs from the recomputation");
    }
    return Json{{"assets", assets},
                {"uploads", uploads},
                {"temporaryFiles", inventory.temporaries},
                {"counters", {{"usedBytes", counters.used_bytes}, {"reservedBytes", counters.reserved_bytes}}},
                {"recomputed",
                 {{"assetBytes", totals.completed_asset_bytes},
                  {"manifestBytes", manifest_bytes},
                  {"reservedBytes", totals.open_upload_bytes}}},
                {"problems", problems}};
}

}  // namespace pw::service
