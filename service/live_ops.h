#pragma once
// The operations a live room applies to its canvas, and the canvas kept
// parsed with an index of its items, so that an operation costs what it
// touches rather than the size of the canvas. The web UI applies the same
// operations (testdata/live/apply.json holds the cases both sides run).

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace pw::service {

// The item fields an operation may change, in their order.
inline constexpr std::array<std::string_view, 31> kLiveItemFields = {
    "x",           "y",         "width",     "height",         "title",       "content",     "textRuns",
    "url",         "linkTitle", "linkDescription", "linkPreviewUrl", "assetId", "assetName", "mime",
    "locked",      "color",     "groupId",   "shape",          "fill",        "stroke",      "strokeWidth",
    "textColor",   "textOpacity", "fillOpacity", "strokeOpacity", "arrowAxis", "textStyle",  "fontSize",
    "flipX",       "flipY",     "points"};

bool is_live_item_field(std::string_view name);

// A canvas (a project object whose items each carry a text id) with its
// items in slots: a removed item leaves an empty slot until the slots are
// packed again. Operations of a kind it does not know, or of a shape it
// cannot read, are skipped (the room refuses them before they get here).
class LiveCanvas {
public:
    explicit LiveCanvas(Json project);

    void apply(const Json& op);
    void apply_all(const Json& ops);

    Json project() const;
    std::size_t item_count() const { return index_.size(); }
    const Json* item(std::string_view id) const;
    const Json& header() const { return header_; }  // the project without its items
    // The length of to_json_text(project()), kept as operations apply.
    std::size_t serialized_bytes() const;

private:
    void put(std::size_t slot, Json item);
    void clear_slot(std::size_t slot);
    void pack_when_sparse();
    void measure_header();

    Json header_;
    std::size_t header_bytes_ = 0;  // with "items":[]
    std::vector<std::optional<Json>> slots_;
    std::vector<std::size_t> slot_bytes_;
    std::unordered_map<std::string, std::size_t> index_;  // id -> slot
    std::size_t item_bytes_ = 0;
};

// The canvas with the operations applied in order; the same canvas when
// there are none.
Json apply_live_ops(const Json& project, const Json& ops);

}  // namespace pw::service
