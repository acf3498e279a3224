// Stored workspace texts come from disk, packages and the cloud: outside input.
// Beyond not crashing, an accepted document must survive its own stored form:
// writing it and reading that back gives an accepted document with the same
// stored form (the store compares these bytes to skip unchanged saves).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/canonical_json.h"
#include "storage/workspace_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto any = pw::parse_json(text)) {
        const int version = pw::canvas_format_version(*any);
        if (version < 2 || version > 4) {
            std::abort();
        }
        (void)pw::validate_workspace(*any);
        if (any->is_object() && any->contains("projects") && (*any)["projects"].is_array()) {
            for (const auto& project : (*any)["projects"]) {
                (void)pw::validate_project(project);
            }
        }
    }
    auto parsed = pw::parse_workspace_text(text);
    if (!parsed) {
        return 0;
    }
    const std::string stored = pw::write_canonical_json(*parsed);
    auto again = pw::parse_workspace_text(stored);
    if (!again || pw::write_canonical_json(*again) != stored) {
        std::abort();
    }
    return 0;
}
