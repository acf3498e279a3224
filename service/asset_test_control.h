#pragma once
// Test control's share in assets: a part store that fails on command (a
// full disk, a failed rename), downloads cut short or damaged on the way,
// and an audit of an account's assets, uploads and part files against their
// records and counters. Present only with --test-control.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "service/part_store.h"
#include "service/routes.h"
#include "service/service_context.h"

namespace pw::service {

struct DownloadFault {
    enum class Kind { Truncate, Corrupt } kind = Kind::Truncate;
    std::optional<std::string> asset_id;  // any asset when none
    std::uint64_t at_byte = 0;            // of the answer's body
    int times = 1;                        // -1: until cleared
};

class AssetTestControl {
public:
    // From here on the service's parts go through the fault-injecting store
    // and its downloads through the download faults.
    void attach(ServiceContext& ctx, FilePartStore& files);
    void add_routes(RouteList& routes, ServiceContext& ctx);
    // Clears the faults and every part file.
    Result<void> reset();

private:
    std::optional<DownloadFault> take_download_fault(std::string_view asset_id);

    std::optional<FaultingPartStore> faulting_;
    FilePartStore* files_ = nullptr;
    std::mutex mutex_;
    std::vector<DownloadFault> download_faults_;
};

// The account's assets, uploads and parts as the records list them, each
// listed part checked on disk (present, its length, its digest), the store's
// temporary files, and the counters against a recomputation: usedBytes must
// be the completed assets plus `manifest_bytes` (the head manifests, which
// the canvas records count), reservedBytes the open uploads. `problems`
// lists every disagreement; an empty list is a clean audit.
Result<Json> audit_assets(ServiceContext& ctx, std::string_view account_id, std::int64_t manifest_bytes);

}  // namespace pw::service
