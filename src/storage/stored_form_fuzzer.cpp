// The two readers of a JSON text must agree: the value model's (parse_json,
// a node per value) and the tape's (JsonDocument), which stored workspaces
// and call bodies go through. For any text: the same failure text or the
// same stored form, and the same verdict of the workspace rules on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "core/json_document.h"
#include "storage/canonical_json.h"
#include "storage/workspace_document.h"

namespace {

// A workspace text read the value model's way: parse, raise version 1, rules,
// stored form.
std::string verdict_by_tree(std::string_view text) {
    if (text.size() > pw::kMaxWorkspaceTextBytes) return "too large";
    auto value = pw::parse_json(text);
    if (!value) return "unreadable";
    if (value->is_object()) {
        const auto version = value->find("schemaVersion");
        if (version != value->end() && version->is_number_integer() && *version == 1 && !version->is_number_float()) {
            *version = 2;
        }
    }
    if (auto checked = pw::validate_workspace(*value); !checked) return checked.error().text;
    return "=" + pw::write_canonical_json(*value);
}

std::string verdict_by_tape(std::string_view text) {
    if (text.size() > pw::kMaxWorkspaceTextBytes) return "too large";
    auto stored = pw::read_workspace_text(text);
    if (!stored) {
        return stored.error().text.starts_with(pw::workspace_message::kUnreadablePrefix) ? "unreadable"
                                                                                         : stored.error().text;
    }
    return "=" + stored->text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto tree = pw::parse_json(text);
    auto tape = pw::JsonDocument::parse(text);
    if (tree.has_value() != tape.has_value()) std::abort();
    if (!tree) {
        if (tree.error().text != tape.error().text) std::abort();
    } else if (pw::write_canonical_json(*tree) != pw::write_canonical_element((*tape)->root())) {
        std::abort();
    }
    if (verdict_by_tree(text) != verdict_by_tape(text)) std::abort();
    return 0;
}
