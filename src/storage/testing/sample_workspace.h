#pragma once
// Small valid workspaces for the store's tests, benchmarks and the kill test:
// one canvas named after the document, optionally carrying about
// content_bytes of text spread over text notes.

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"

namespace pw::testing {

inline Json sample_text_item(std::size_t index, std::string content) {
    return Json{{"id", "note-" + std::to_string(index)},
                {"type", "text"},
                {"title", "Note"},
                {"createdAt", "2026-01-02T03:04:05.678Z"},
                {"x", 10.5 * static_cast<double>(index)},
                {"y", 20},
                {"width", 280},
                {"height", 220},
                {"content", std::move(content)}};
}

// `filler` decides the text's letters, so documents of the same size differ.
inline Json sample_workspace(std::string_view name, std::size_t content_bytes = 0, char filler = 'a') {
    constexpr std::size_t kPerItem = 1'000'000;  // under the content limit of one note
    Json items = Json::array();
    for (std::size_t done = 0; done < content_bytes; done += kPerItem) {
        items.push_back(sample_text_item(items.size(), std::string(std::min(kPerItem, content_bytes - done), filler)));
    }
    Json project = {{"id", "canvas-" + std::string(name)},
                    {"name", std::string(name)},
                    {"createdAt", "2026-01-02T03:04:05.678Z"},
                    {"updatedAt", "2026-01-02T03:04:05.678Z"},
                    {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                    {"items", std::move(items)}};
    return Json{{"schemaVersion", 2}, {"activeProjectId", "canvas-" + std::string(name)},
                {"projects", Json::array({std::move(project)})}};
}

}  // namespace pw::testing
