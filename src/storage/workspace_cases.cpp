/*
 * Turns rows of a JSON case table into documents and, for some rows, into stored text.
 * build_workspace_case copies a base document, applies the row's changes to it through
 * slash-separated pointers, and may then write it out and edit the bytes. Values in changes pass
 * through expand, which unfolds short notations for long strings and arrays. A step that finds no
 * target gives a failed Result, and build_workspace_case puts the case name in front of its
 * message.
 */
#include "storage/workspace_cases.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "storage/canonical_json.h"

namespace pw::testing {
namespace {

// The search resumes behind the inserted digits, so each token is replaced once: "c{i}-{i}" with
// index 12 becomes "c12-12".
std::string replace_index(std::string text, std::size_t index) {
    const std::string token = "{i}";
    const std::string number = std::to_string(index);
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + number.size())) {
        text.replace(at, token.size(), number);
    }
    return text;
}

// Builds a copy with the "$repeat" and "$array" notations unfolded. The index is set only inside a
// "$array"; without one, "{i}" stays in strings as it is. Object keys are copied unchanged, with
// no "{i}" replaced in them.
Json expand(const Json& value, std::optional<std::size_t> index) {
    if (value.is_string()) {
        return index ? Json(replace_index(value.get<std::string>(), *index)) : value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) {
            out.push_back(expand(element, index));
        }
        return out;
    }
    if (!value.is_object()) {
        return value;
    }
    // {"$repeat":"ab","times":3,"prefix":"x","then":"y"} gives "xabababy". The three strings are
    // used literally, so "{i}" is not replaced here even inside a "$array".
    if (value.contains("$repeat")) {
        std::string text = value.value("prefix", "");
        const auto piece = value["$repeat"].get<std::string>();
        const auto times = value["times"].get<std::size_t>();
        text.reserve(text.size() + piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) {
            text += piece;
        }
        text += value.value("then", "");
        return text;
    }
    if (value.contains("$array")) {
        Json out = Json::array();
        const auto times = value["times"].get<std::size_t>();
        for (std::size_t i = 0; i < times; ++i) {
            // The element's own position replaces the outer index, so in nested arrays "{i}" means
            // the innermost one. {"$array":{"id":"n{i}"},"times":2} gives ids n0 and n1.
            out.push_back(expand(value["$array"], i));
        }
        return out;
    }
    Json out = Json::object();
    for (const auto& [key, element] : value.items()) {
        out[key] = expand(element, index);
    }
    return out;
}

// "/a/b" gives "a" and "b". There is no escape for a slash within a key, and the text before
// position 1 is skipped unchecked.
std::vector<std::string> split_pointer(const std::string& pointer) {
    std::vector<std::string> parts;
    std::size_t at = 1;  // past the leading "/"
    // The bound includes the size itself so that a trailing slash yields an empty last part: "/a/"
    // gives "a" and "".
    while (at <= pointer.size()) {
        const auto next = pointer.find('/', at);
        parts.push_back(pointer.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    return parts;
}

// "@n1" picks the first element whose id is the string "n1"; elements that are not objects or have
// no id are passed over. Another segment must start with a number, because std::stoul throws
// otherwise.
Result<std::size_t> index_in(const Json& list, const std::string& segment) {
    if (segment.starts_with("@")) {
        const auto id = segment.substr(1);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].is_object() && list[i].value("id", Json()) == id) {
                return i;
            }
        }
        return fail("no element with id " + id);
    }
    const auto index = static_cast<std::size_t>(std::stoul(segment));
    if (index >= list.size()) {
        return fail("index out of range: " + segment);
    }
    return index;
}

Result<Json*> child(Json& node, const std::string& segment) {
    if (node.is_array()) {
        return &node[TRY(index_in(node, segment))];
    }
    // The key is looked up first because operator[] on a mutable object would insert a missing
    // one.
    if (node.is_object() && node.contains(segment)) {
        return &node[segment];
    }
    return fail("no key " + segment);
}

// Follows the first count parts, so a caller can stop at the parent of the last one. The pointer
// leads into root itself and holds only until the containers around it change.
Result<Json*> resolve(Json& root, const std::vector<std::string>& parts, std::size_t count) {
    Json* node = &root;
    for (std::size_t i = 0; i < count; ++i) {
        node = TRY(child(*node, parts[i]));
    }
    return node;
}

// Changes the document in place by one of three operations. In an object, "set" may add a new key;
// in an array it needs an existing position, so a new element takes "append", whose pointer names
// the list itself.
Result<void> apply_change(Json& document, const Json& op) {
    if (op.contains("append")) {
        const auto parts = split_pointer(op["append"].get<std::string>());
        Json* list = TRY(resolve(document, parts, parts.size()));
        list->push_back(expand(op["value"], std::nullopt));
        return {};
    }
    const bool set = op.contains("set");
    const auto parts = split_pointer(op[set ? "set" : "remove"].get<std::string>());
    Json* parent = TRY(resolve(document, parts, parts.size() - 1));
    const auto& last = parts.back();
    if (parent->is_array()) {
        const auto index = TRY(index_in(*parent, last));
        if (set) {
            (*parent)[index] = expand(op["value"], std::nullopt);
        } else {
            parent->erase(index);
        }
    } else if (set) {
        (*parent)[last] = expand(op["value"], std::nullopt);
    } else if (parent->erase(last) == 0) {
        // Without this failure a mistyped key would leave the document unchanged and the case
        // would test something else.
        return fail("nothing to remove at " + last);
    }
    return {};
}

Result<void> apply_edit(std::string& text, const Json& edit) {
    if (edit.contains("padTo")) {
        const auto target = edit["padTo"].get<std::size_t>();
        const std::string frame = ",\"~pad\":\"\"";
        // Checked before the subtraction below, which is unsigned and would wrap around. The
        // object also needs a member already, since the padding starts with a comma.
        if (text.size() + frame.size() > target || text.empty() || text.back() != '}') {
            return fail("cannot pad to " + std::to_string(target));
        }
        text.pop_back();
        // The size is read after the closing brace is gone, hence the extra 1. For the 7 bytes
        // {"a":1} and target 20 the fill is 20 - 6 - 10 - 1 = 3, and 6 + 9 + 3 + 2 bytes make 20.
        text += ",\"~pad\":\"" + std::string(target - text.size() - frame.size() - 1, 'a') + "\"}";
        return {};
    }
    const auto from = edit["replace"].get<std::string>();
    // Only the first occurrence is replaced, so the text to find must be long enough to single out
    // the right place.
    const auto at = text.find(from);
    if (at == std::string::npos) {
        return fail("text to replace not found: " + from);
    }
    text.replace(at, from.size(), edit["with"].get<std::string>());
    return {};
}

}  // namespace

Result<Json> load_testdata_json(std::string_view relative_path) {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    if (!root) {
        return fail("PLUMWEFT_SOURCE_DIR is not set");
    }
    const std::string path = std::string(root) + "/testdata/" + std::string(relative_path);
    // Binary mode keeps the bytes as stored, with no newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("cannot open " + path);
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_json(text.str());
}

Result<Json> load_workspace_table() { return load_testdata_json("workspace/cases.json"); }

Result<WorkspaceCase> build_workspace_case(const Json& base, const Json& row) {
    WorkspaceCase c;
    c.name = row.at("name").get<std::string>();
    c.native = row.at("native").get<std::string>();
    c.web = row.at("web").get<bool>();
    c.document = base;
    for (const auto& op : row.value("change", Json::array())) {
        if (auto applied = apply_change(c.document, op); !applied) {
            return fail(c.name + ": " + applied.error().text);
        }
    }
    if (row.value("via", "") == "text") {
        // "raw" takes the place of the written document, while c.document still holds the base
        // with its changes. The edits run in order, each on the result of the one before, and can
        // produce text that no document would be written as.
        std::string text = row.contains("raw") ? row["raw"].get<std::string>() : write_canonical_json(c.document);
        for (const auto& edit : row.value("edits", Json::array())) {
            if (auto edited = apply_edit(text, edit); !edited) {
                return fail(c.name + ": " + edited.error().text);
            }
        }
        c.stored_text = std::move(text);
    }
    return c;
}

// "bad id*" accepts "bad id: x", and a lone "*" accepts every answer, "ok" included.
bool matches_expectation(const std::string& expected, const std::string& actual) {
    if (expected.ends_with("*")) {
        return actual.starts_with(std::string_view(expected).substr(0, expected.size() - 1));
    }
    return expected == actual;
}

}  // namespace pw::testing
