/*
 * Serves canvas records and transfer metadata from an open outbox. An operation checks its
 * arguments first, then begins a transaction, checks the owner row, does its reads or its write,
 * and commits last. An error on the way returns its code at once, before the commit. The full and
 * work listings collect the canvas ids and then read canvas by canvas inside the same transaction,
 * while the status listing is one call.
 */
#include "cloud/outbox/outbox_listing.h"

#include <string>

#include "cloud/outbox/canvas_state_rows.h"
#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_rules.h"

namespace pw {
namespace {

constexpr OutboxError kStorage = OutboxError::StorageFailed;

// Spelled out as ASCII ranges so the answer does not depend on the locale; the bytes of a
// non-ASCII UTF-8 character match none of them.
bool is_transfer_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
           c == '_' || c == '-';
}

OutboxResult<void> check_transfer_key(std::string_view key) {
    if (!is_valid_transfer_key(key)) return fail(OutboxError::InvalidIdentifier);
    return {};
}

// Collects every id before returning, so the statement is finished by the time the callers read
// the single canvases. The ORDER BY fixes the order of their answers.
OutboxResult<std::vector<std::string>> select_canvas_ids(sqlite3* db) {
    auto statement = Statement::prepare(db, "SELECT canvas_id FROM cloud_canvases ORDER BY canvas_id");
    if (!statement) return fail(kStorage);
    std::vector<std::string> ids;
    while (true) {
        // A step has three outcomes: a failed result is a database error, false is the end of the
        // rows, and true is a row to read.
        const auto row = statement->step();
        if (!row) return fail(kStorage);
        if (!*row) break;
        if (statement->column_type(0) != SQLITE_TEXT) return fail(kStorage);
        ids.emplace_back(statement->column_text(0));
    }
    return ids;
}

// An empty optional means there is no row for the key, which is not an error. A value that is not
// text counts as invalid stored data rather than a storage failure.
OutboxResult<std::optional<std::string>> select_transfer_value(sqlite3* db, std::string_view key) {
    auto statement = Statement::prepare_bound(db, "SELECT value_json FROM transfer_metadata WHERE key = ?1", key);
    if (!statement) return fail(kStorage);
    const auto row = statement->step();
    if (!row) return fail(kStorage);
    if (!*row) return std::optional<std::string>();
    if (statement->column_type(0) != SQLITE_TEXT) return fail(OutboxError::StoredDataInvalid);
    return std::optional<std::string>(statement->column_text(0));
}

}  // namespace

bool is_valid_transfer_key(std::string_view key) {
    // The limit counts bytes: a key of 256 passes and one of 257 does not.
    if (key.empty() || key.size() > kMaxTransferKeyBytes) return false;
    for (const char c : key) {
        if (!is_transfer_key_char(c)) return false;
    }
    return true;
}

// Returns the full state of each canvas, not just its id. The id list and the reads after it share
// one transaction, so they see the same database contents even if another connection writes
// meanwhile.
OutboxResult<std::vector<CanvasState>> list_canvas_ids(const OutboxHandle& outbox) {
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Deferred));
    // With false a stopped outbox is still accepted; the transfer operations pass true and are
    // refused with Stopped.
    TRY(check_outbox_owner(outbox, false));
    std::vector<CanvasState> states;
    for (const std::string& id : TRY(select_canvas_ids(outbox.db()))) {
        // The first canvas that cannot be read ends the call with its code, and the states
        // gathered so far are dropped.
        auto state = TRY(read_canvas_state(outbox.db(), id, outbox.account_id()));
        if (state) states.push_back(std::move(*state));
    }
    TRY(commit_outbox_transaction(transaction));
    return states;
}

OutboxResult<std::vector<std::string>> list_canvas_work_answers(const OutboxHandle& outbox) {
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Deferred));
    TRY(check_outbox_owner(outbox, false));
    std::vector<std::string> answers;
    for (const std::string& id : TRY(select_canvas_ids(outbox.db()))) {
        auto answer = TRY(read_canvas_work_answer(outbox.db(), id, outbox.account_id()));
        if (answer) answers.push_back(std::move(*answer));
    }
    TRY(commit_outbox_transaction(transaction));
    return answers;
}

OutboxResult<std::vector<std::string>> list_canvas_status_answers(const OutboxHandle& outbox) {
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Deferred));
    TRY(check_outbox_owner(outbox, false));
    std::vector<std::string> answers = TRY(read_canvas_status_answers(outbox.db(), outbox.account_id()));
    TRY(commit_outbox_transaction(transaction));
    return answers;
}

OutboxResult<std::optional<CanvasState>> get_canvas_state(const OutboxHandle& outbox, std::string_view canvas_id) {
    // Checked before the transaction begins, so a malformed id gives its own error whatever state
    // the database is in.
    TRY(parse_outbox_identifier(canvas_id));
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Deferred));
    TRY(check_outbox_owner(outbox, false));
    auto state = TRY(read_canvas_state(outbox.db(), canvas_id, outbox.account_id()));
    TRY(commit_outbox_transaction(transaction));
    return state;
}

OutboxResult<std::optional<Json>> read_transfer_metadata(const OutboxHandle& outbox, std::string_view key) {
    TRY(check_transfer_key(key));
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Deferred));
    TRY(check_outbox_owner(outbox, true));
    const auto text = TRY(select_transfer_value(outbox.db(), key));
    // Stays empty when the key has no row. A stored JSON null gives a filled optional holding a
    // null Json, so callers can tell the two apart.
    std::optional<Json> value;
    if (text) {
        // The write limit is applied again to what is stored, before any parsing, so an oversized
        // text is refused without being parsed.
        if (text->empty() || text->size() > kMaxTransferValueBytes) return fail(OutboxError::StoredDataInvalid);
        auto parsed = parse_json(*text);
        if (!parsed) return fail(OutboxError::StoredDataInvalid);
        value = std::move(*parsed);
    }
    TRY(commit_outbox_transaction(transaction));
    return value;
}

OutboxResult<void> write_transfer_metadata(const OutboxHandle& outbox, std::string_view key, const Json& value) {
    TRY(check_transfer_key(key));
    const std::string text = write_outbox_json(value);
    // Measures the written text, quotes and escapes included, so a plain string value can have at
    // most 32766 characters. This precedes the owner check: an oversized value gives
    // DescriptionTooLarge even on a stopped outbox.
    if (text.empty() || text.size() > kMaxTransferValueBytes) return fail(OutboxError::DescriptionTooLarge);
    // Immediate takes SQLite's write lock at the start, so no other connection can change the
    // owner row between the check and the insert.
    Transaction transaction = TRY(begin_outbox_transaction(outbox.db(), TransactionKind::Immediate));
    TRY(check_outbox_owner(outbox, true));
    // A key that already has a row gets its value replaced without the old text being read, so a
    // broken stored value can be overwritten.
    const auto written = sqlite_run(outbox.db(),
                                    "INSERT INTO transfer_metadata (key, value_json) VALUES (?1, ?2)\n"
                                    "            ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
                                    key, text);
    if (!written) return fail(kStorage);
    return commit_outbox_transaction(transaction);
}

}  // namespace pw
