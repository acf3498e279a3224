#pragma once
// Bringing the cloud service's description of a canvas into the cloud copy:
// adopting it as this device's copy, or ending a recorded conflict by taking
// it while the conflicting local version survives as a new canvas (or, for a
// local version that holds nothing of the user's, is dropped). Each is one
// immediate transaction over the cloud copy and the canvas rows.

#include <string_view>

#include "cloud/outbox/outbox_database.h"
#include "core/clock.h"
#include "core/json.h"
#include "core/random.h"

namespace pw {

inline constexpr std::string_view kLocalCopySuffix = " (local copy)";
inline constexpr std::size_t kMaxLocalCopyNameBytes = 587;

OutboxResult<void> adopt_remote_canvas(const OutboxHandle& outbox, std::string_view canvas_id, const Json& project,
                                       std::string_view revision);

enum class LocalVersion { KeepAsCopy, Drop };

OutboxResult<void> resolve_canvas_conflict(const OutboxHandle& outbox, std::string_view canvas_id,
                                           const Json& project, std::string_view revision, RandomSource& random,
                                           const Clock& clock, LocalVersion local = LocalVersion::KeepAsCopy);

// The longest prefix of at most max_bytes that ends on a UTF-8 character
// boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace pw
