#pragma once
// Read access to an open outbox for the web UI, and its small store of
// resumable-transfer records. Each operation runs one transaction.

#include <optional>
#include <string_view>
#include <vector>

#include "cloud/outbox/outbox_database.h"
#include "cloud/outbox/outbox_records.h"
#include "core/json.h"

namespace pw {

inline constexpr std::size_t kMaxTransferKeyBytes = 256;
inline constexpr std::size_t kMaxTransferValueBytes = 32768;

// 1 to 256 bytes, each an ASCII letter or digit, ":", ".", "_" or "-".
bool is_valid_transfer_key(std::string_view key);

// Every status record in ascending byte order of canvas id; one record that
// fails its rules fails the whole list with its code.
OutboxResult<std::vector<CanvasState>> list_canvas_ids(const OutboxHandle& outbox);

// The same records, each as the sync engine's work answer (read_canvas_work_answer).
OutboxResult<std::vector<std::string>> list_canvas_work_answers(const OutboxHandle& outbox);

// The same records' status fields only (read_canvas_status_answers).
OutboxResult<std::vector<std::string>> list_canvas_status_answers(const OutboxHandle& outbox);

OutboxResult<std::optional<CanvasState>> get_canvas_state(const OutboxHandle& outbox, std::string_view canvas_id);

// A stopped outbox refuses both (5).
OutboxResult<std::optional<Json>> read_transfer_metadata(const OutboxHandle& outbox, std::string_view key);
OutboxResult<void> write_transfer_metadata(const OutboxHandle& outbox, std::string_view key, const Json& value);

}  // namespace pw
