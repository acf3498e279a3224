/*
 * Keeps a canvas parsed as a header and one slot per item, and applies rename, add, remove, set
 * and order operations to it in place. Slot order is item order; the id index says which slot an
 * item sits in, and a byte count per slot lets serialized_bytes add up the written length without
 * writing the canvas. The slots, the index and the counts have to change together: put and
 * clear_slot keep the counts, while their callers keep the index. apply_live_ops wraps this for
 * callers that want one result from one project.
 */
#include "service/live_ops.h"

#include <algorithm>
#include <unordered_set>

namespace pw::service {
namespace {

// The pointer reaches into the object, so it holds only until that object is changed, moved from
// or destroyed.
const std::string* text_of(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_live_item_field(std::string_view name) {
    return std::find(kLiveItemFields.begin(), kLiveItemFields.end(), name) != kLiveItemFields.end();
}

LiveCanvas::LiveCanvas(Json project) : header_(std::move(project)) {
    Json items = Json::array();
    if (header_.is_object() && header_.contains("items") && header_["items"].is_array()) {
        items = std::move(header_["items"]);
    }
    header_["items"] = Json::array();
    measure_header();
    slots_.reserve(items.size());
    for (auto& entry : items) {
        const std::string* id = text_of(entry, "id");
        // An entry with no text id, or with an id seen before, is left out: of two items with the
        // same id the first stays.
        if (!id || index_.count(*id)) continue;
        index_.emplace(*id, slots_.size());
        slots_.emplace_back();
        slot_bytes_.push_back(0);
        put(slots_.size() - 1, std::move(entry));
    }
}

void LiveCanvas::measure_header() { header_bytes_ = to_json_text(header_).size(); }

// A new slot must already have a count of 0 pushed. Going from 40 to 55 written bytes takes 40 off
// the total and adds 55.
void LiveCanvas::put(std::size_t slot, Json item) {
    item_bytes_ -= slot_bytes_[slot];
    slot_bytes_[slot] = to_json_text(item).size();
    item_bytes_ += slot_bytes_[slot];
    slots_[slot] = std::move(item);
}

void LiveCanvas::clear_slot(std::size_t slot) {
    item_bytes_ -= slot_bytes_[slot];
    slot_bytes_[slot] = 0;
    slots_[slot].reset();
}

// Slots of removed items are dropped once they outnumber the items, so a
// canvas that sees many removals does not grow without end.
void LiveCanvas::pack_when_sparse() {
    const std::size_t empty = slots_.size() - index_.size();
    // Checked after each removal. With 300 items, 100 removals leave 100 empty slots against 200
    // items and nothing moves; the 150th makes it 150 against 150 and packs.
    if (empty < 64 || empty < index_.size()) return;
    std::vector<std::optional<Json>> slots;
    std::vector<std::size_t> bytes;
    slots.reserve(index_.size());
    bytes.reserve(index_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (!slots_[i]) continue;
        index_[*text_of(*slots_[i], "id")] = slots.size();
        slots.push_back(std::move(slots_[i]));
        bytes.push_back(slot_bytes_[i]);
    }
    slots_ = std::move(slots);
    slot_bytes_ = std::move(bytes);
}

void LiveCanvas::apply(const Json& op) {
    const std::string* type = text_of(op, "type");
    if (!type) return;
    if (*type == "rename") {
        if (const std::string* name = text_of(op, "name")) {
            header_["name"] = *name;
            measure_header();
        }
    } else if (*type == "add") {
        const auto it = op.find("item");
        if (it == op.end()) return;
        const std::string* id = text_of(*it, "id");
        if (!id || index_.count(*id)) return;
        index_.emplace(*id, slots_.size());
        slots_.emplace_back();
        slot_bytes_.push_back(0);
        put(slots_.size() - 1, *it);
    } else if (*type == "remove") {
        const std::string* id = text_of(op, "id");
        const auto found = id ? index_.find(*id) : index_.end();
        if (found == index_.end()) return;
        clear_slot(found->second);
        index_.erase(found);
        pack_when_sparse();
    } else if (*type == "set") {
        const std::string* id = text_of(op, "id");
        const auto found = id ? index_.find(*id) : index_.end();
        const auto fields = op.find("fields");
        if (found == index_.end() || fields == op.end() || !fields->is_object()) return;
        // An indexed slot is filled, so the dereference holds; put then gives the slot its item
        // back with its new length.
        Json item = std::move(*slots_[found->second]);
        for (const auto& [name, value] : fields->items()) {
            if (!is_live_item_field(name)) continue;
            if (value.is_null()) {
                item.erase(name);
            } else {
                item[name] = value;
            }
        }
        put(found->second, std::move(item));
    } else if (*type == "order") {
        const auto ids = op.find("ids");
        if (ids == op.end() || !ids->is_array()) return;
        std::vector<std::size_t> taken;
        std::unordered_set<std::size_t> seen;
        for (const auto& entry : *ids) {
            if (!entry.is_string()) continue;
            const auto found = index_.find(entry.get_ref<const std::string&>());
            if (found != index_.end() && seen.insert(found->second).second) taken.push_back(found->second);
        }
        // The listed items share out the slots they already hold; the others stay put. With a, b,
        // c, d in slots 0 to 3 and ids d, a, taken is 3, 0 and places is 0, 3, which gives d, b,
        // c, a.
        std::vector<std::size_t> places = taken;
        std::sort(places.begin(), places.end());
        // The items are all moved out first, since a slot written in the next loop may be one
        // still to be read.
        std::vector<std::optional<Json>> moving;
        std::vector<std::size_t> moving_bytes;
        for (const std::size_t slot : taken) {
            moving.push_back(std::move(slots_[slot]));
            moving_bytes.push_back(slot_bytes_[slot]);
        }
        for (std::size_t i = 0; i < places.size(); ++i) {
            slots_[places[i]] = std::move(moving[i]);
            slot_bytes_[places[i]] = moving_bytes[i];
            index_[*text_of(*slots_[places[i]], "id")] = places[i];
        }
    }
}

void LiveCanvas::apply_all(const Json& ops) {
    if (!ops.is_array()) return;
    for (const auto& op : ops) apply(op);
}

Json LiveCanvas::project() const {
    Json project = header_;
    Json& items = project["items"];
    for (const auto& slot : slots_) {
        if (slot) items.push_back(*slot);
    }
    return project;
}

const Json* LiveCanvas::item(std::string_view id) const {
    const auto found = index_.find(std::string(id));
    return found == index_.end() ? nullptr : &*slots_[found->second];
}

std::size_t LiveCanvas::serialized_bytes() const {
    const std::size_t count = index_.size();
    // The header's length already covers the brackets of the empty list, so three items add their
    // own lengths and two commas.
    return header_bytes_ + item_bytes_ + (count > 0 ? count - 1 : 0);
}

Json apply_live_ops(const Json& project, const Json& ops) {
    if (!ops.is_array() || ops.empty()) return project;
    LiveCanvas canvas(project);
    canvas.apply_all(ops);
    return canvas.project();
}

}  // namespace pw::service
