#pragma once
// Files assembled from checked parts: a temporary file beside the
// destination, each part checked against its digest before it is written,
// and the destination name given only to a complete file by a hard link
// that never replaces one. The service's asset descriptor and part answers
// are checked here as well.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/cloud_transfer.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/secret.h"

namespace pw {

struct AssetPart {
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
};

struct AssetDescriptor {
    std::string asset_id;
    std::uint64_t bytes = 0;
    std::vector<AssetPart> parts;
};

// "cloud_invalid_response", "cloud_invalid_digest", "Cloud asset exceeds the
// beta limit" or "Invalid cloud download" for a descriptor that does not hold.
Result<AssetDescriptor> parse_asset_descriptor(const Json& body, std::string_view asset_id);

// The bytes of a 206 answer that carries exactly this range of the asset;
// any other answer gives its "cloud_http_" text or "cloud_invalid_response".
// Expects a request sent with a response limit of at least length and at
// least the transfer answer limit.
Result<Secret> check_download_response(CloudResponse response, std::uint64_t start, std::uint64_t length,
                                       std::uint64_t total);

// A file being assembled; the temporary name goes whenever the state does.
class DownloadState {
public:
    DownloadState(DownloadState&&) noexcept = default;
    DownloadState& operator=(DownloadState&&) = delete;
    ~DownloadState();

    const std::filesystem::path& folder() const { return folder_.path; }
    const std::string& temporary_name() const { return temporary_name_; }

private:
    friend TransferResult<DownloadState> create_download_temp_file(const std::filesystem::path&, std::string_view,
                                                                   std::uint64_t, std::vector<AssetPart>, FileFault);
    friend TransferResult<DownloadState> create_copy_temp_file(const std::filesystem::path&, std::string_view,
                                                               std::uint64_t, FileFault);
    friend TransferResult<void> copy_asset_part(DownloadState&, std::uint32_t, const AssetFile&, std::string_view,
                                                const Sha256Digest&);
    friend TransferResult<void> confirm_copied_part(DownloadState&, const AssetFile&, std::string_view, std::string&);
    friend TransferResult<void> accept_asset_part(DownloadState&, std::uint32_t, std::string_view,
                                                  const Sha256Digest&);
    friend TransferResult<std::filesystem::path> finish_asset_download(DownloadState);
    DownloadState() = default;
    // Whether these bytes may be the next part; a refusal fails the state.
    TransferResult<void> check_next(std::uint32_t part_number, std::string_view bytes,
                                    const Sha256Digest& bytes_digest);
    TransferResult<void> refuse(CloudTransferError kind);
    // The next part's bytes are in the file.
    void advance(std::size_t length);

    MediaFolder folder_;
    std::string stored_name_;
    std::string temporary_name_;
    UniqueFd file_;
    std::uint64_t total_ = 0;
    std::uint64_t written_ = 0;
    std::vector<AssetPart> parts_;
    std::size_t next_ = 0;
    bool failed_ = false;
    // A copy from a source read once keeps each part's digest as the part
    // arrives, rather than holding the part to a digest taken before.
    bool takes_digests_ = false;
    // Bytes of the next part copied into the file but not yet read back.
    std::uint64_t unconfirmed_ = 0;
    FileFault fault_;
};

// The fault fails the state's writes, flush, link and folder flush in tests.
TransferResult<DownloadState> create_download_temp_file(const std::filesystem::path& folder,
                                                        std::string_view stored_name, std::uint64_t total,
                                                        std::vector<AssetPart> parts, FileFault fault = {});
TransferResult<void> accept_asset_part(DownloadState& state, std::uint32_t part_number, std::string_view bytes);
// The same for a caller that hashed these very bytes already, so the hashing
// can run outside the session lock and beside the next read.
TransferResult<void> accept_asset_part(DownloadState& state, std::uint32_t part_number, std::string_view bytes,
                                       const Sha256Digest& bytes_digest);
// A file copied from a local source that is read once, so no digest exists
// before its parts arrive: the parts follow the division of `total`, and
// every other rule of the assembly holds as for a download.
TransferResult<DownloadState> create_copy_temp_file(const std::filesystem::path& folder, std::string_view stored_name,
                                                    std::uint64_t total, FileFault fault = {});
// Part n of such a copy, in two steps so that only the first one needs the
// session lock. `bytes` are the source's part n as its caller read and
// hashed them (`bytes_digest`). copy_asset_part has the kernel copy the part
// from the source file into the temporary one where it can (else the bytes
// are written); confirm_copied_part then reads the part back, which must
// equal `bytes` (kind 9 otherwise), and the source must still be unchanged
// (kind 7): so the file holds exactly the bytes whose digest is kept. No
// other part is taken, and the file is not named, before the part is
// confirmed. `check` is the caller's buffer for the read-back.
TransferResult<void> copy_asset_part(DownloadState& state, std::uint32_t part_number, const AssetFile& source,
                                     std::string_view bytes, const Sha256Digest& bytes_digest);
TransferResult<void> confirm_copied_part(DownloadState& state, const AssetFile& source, std::string_view bytes,
                                         std::string& check);
// Flushed, linked under the stored name, the folder flushed: the destination.
TransferResult<std::filesystem::path> finish_asset_download(DownloadState state);

// The file under the stored name holds exactly these parts, or
// "cloud_cached_asset_mismatch"; the file is never changed.
Result<void> verify_cached_asset(const CloudContext& context, const SessionSnapshot& snapshot,
                                 const std::filesystem::path& folder, std::string_view stored_name,
                                 std::uint64_t total, const std::vector<AssetPart>& parts);

Result<DownloadState> begin_asset_copy(const CloudContext& context, const SessionSnapshot& snapshot,
                                       const std::filesystem::path& folder, std::string_view stored_name,
                                       std::uint64_t total, std::vector<AssetPart> parts);
// begin_asset_copy for a source read once (create_copy_temp_file).
Result<DownloadState> begin_single_read_copy(const CloudContext& context, const SessionSnapshot& snapshot,
                                             const std::filesystem::path& folder, std::string_view stored_name,
                                             std::uint64_t total);
Result<std::filesystem::path> complete_asset_copy(const CloudContext& context, const SessionSnapshot& snapshot,
                                                  DownloadState state);

// The project as a new canvas of the account: a deep copy with a new random id, created and
// updated now; every other member, asset ids included, as it was. Under the session re-check,
// whose failure text is the answer.
Result<Json> renew_copied_project(const CloudContext& context, const SessionSnapshot& snapshot, const Json& project);

// The temporary-name forms of assembly and of the copy to the device.
bool is_download_temporary_name(std::string_view name);
bool is_copy_temporary_name(std::string_view name);
// Removes the files of this form in the folder whose mtime is more than
// 24 hours before now: what a killed call left behind.
void sweep_aged_temporaries(const std::filesystem::path& folder, bool (*is_form)(std::string_view),
                            std::int64_t now_unix_seconds);

// Six random ASCII letters and digits.
std::string random_temporary_characters();

}  // namespace pw
