#pragma once
// The download of an offered package into a fresh staging folder: the size
// the manifest names is checked against the answer's before any byte is
// read, the body streams to disk through the signature check in pieces (the
// memory it needs does not grow with the package), and any failure removes
// the folder again.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/http_client.h"
#include "core/random.h"
#include "core/result.h"
#include "desktop/updates/install_layout.h"
#include "desktop/updates/minisign.h"
#include "desktop/updates/update_manifest.h"

namespace pw {

struct DownloadEvents {
    // Once the answer's head is accepted: the length it announced.
    std::function<void(std::optional<std::uint64_t> total)> started;
    // Bytes that arrived since the last event (pieces are joined up to a
    // quarter MiB, so the page is not called for every network read).
    std::function<void(std::uint64_t chunk)> progress;
};

struct DownloadedPackage {
    std::filesystem::path staging;  // the folder to remove once done with it
    std::filesystem::path file;
    std::string trusted_comment;  // verified
};

inline constexpr std::chrono::milliseconds kUpdateDownloadTimeout{300000};

Result<DownloadedPackage> download_update_package(std::shared_ptr<const CloudHttpClient> client,
                                                  const OfferedUpdate& update, const MinisignKey& key,
                                                  const InstallLayout& layout, RandomSource& random,
                                                  const DownloadEvents& events,
                                                  std::chrono::milliseconds whole = kUpdateDownloadTimeout);

}  // namespace pw
