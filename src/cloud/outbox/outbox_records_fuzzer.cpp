// The outbox's stored records are read back from a file other programs of
// the user can write to.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/outbox_rules.h"

namespace {

void check_snapshot(const pw::DescriptionSnapshot& snapshot) {
    // A snapshot that passes its rules writes a text that reads back the same.
    if (!pw::revalidate_snapshot(snapshot)) return;
    const auto again = pw::read_description_snapshot(pw::serialize_description_snapshot(snapshot));
    if (!again || !pw::json_equal(again->project, snapshot.project) ||
        again->content_fingerprint != snapshot.content_fingerprint ||
        again->serialized_bytes != snapshot.serialized_bytes) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto snapshot = pw::read_description_snapshot(text)) check_snapshot(*snapshot);
    if (auto pending = pw::read_pending_mutation(text)) {
        const auto again = pw::read_pending_mutation(pw::serialize_pending_mutation(*pending));
        if (!again || again->mutation_id != pending->mutation_id || again->local_version != pending->local_version ||
            again->base_revision != pending->base_revision ||
            !pw::json_equal(again->snapshot.project, pending->snapshot.project)) {
            __builtin_trap();
        }
        check_snapshot(pending->snapshot);
    }
    (void)pw::read_acknowledgement(text);
    (void)pw::read_blocked_reason(text);
    // The writer's text of any value reads back equal and writes the same.
    if (auto value = pw::parse_json(text)) {
        const std::string written = pw::write_outbox_json(*value);
        const auto reread = pw::parse_json_unique_keys(written);
        if (!reread || !pw::json_equal(*reread, *value) || pw::write_outbox_json(*reread) != written) __builtin_trap();
        (void)pw::validate_cloud_description(*value);
    }
    return 0;
}
