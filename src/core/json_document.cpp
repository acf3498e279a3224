#include "core/json_document.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <simdjson.h>

namespace pw {

struct JsonDocument::Buffers {
    simdjson::dom::parser parser;
    std::string input;  // the text and simdjson's padding
};

namespace {

namespace dom = simdjson::dom;

// Freshly allocated, the tape and the text's copy cost a page fault per
// page on every document; the pair of the last document is kept for the
// next one unless it grew beyond what a stored workspace needs.
constexpr std::size_t kKeptBufferBytes = 48u << 20;

std::mutex spare_mutex;
std::unique_ptr<JsonDocument::Buffers> spare_buffers;

std::unique_ptr<JsonDocument::Buffers> take_buffers() {
    {
        std::lock_guard lock(spare_mutex);
        if (spare_buffers) return std::move(spare_buffers);
    }
    return std::make_unique<JsonDocument::Buffers>();
}

void keep_buffers(std::unique_ptr<JsonDocument::Buffers> buffers) {
    if (!buffers || buffers->input.capacity() > kKeptBufferBytes || buffers->parser.capacity() > kKeptBufferBytes) return;
    buffers->input.clear();
    std::lock_guard lock(spare_mutex);
    spare_buffers = std::move(buffers);
}

Result<void> read_into(dom::parser& parser, std::string& input, std::string_view text) {
    input.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    input.assign(text);
    const std::size_t length = input.size();
    input.append(simdjson::SIMDJSON_PADDING, ' ');
    // Grown, never shrunk: the kept parser's tape serves the next document.
    if ((parser.max_depth() != kMaxJsonDepth || parser.capacity() < length) &&
        parser.allocate(std::max(length, parser.capacity()), kMaxJsonDepth) != simdjson::SUCCESS) {
        return fail("out of memory");
    }
    auto parsed = parser.parse(input.data(), length, false);
    if (parsed.error() != simdjson::SUCCESS) return fail(simdjson::error_message(parsed.error()));
    return {};
}

// Whether some object in the value has a key twice (compared after
// unescaping, as the value model compares them). One list of keys per
// depth, reused; the parser's depth bound keeps the recursion bounded.
class RepeatedKeyFinder {
public:
    bool found_in(const dom::element& value, std::size_t depth = 0) {
        if (value.is_array()) {
            for (const dom::element child : dom::array(value.get_array().value_unsafe())) {
                if (found_in(child, depth + 1)) return true;
            }
            return false;
        }
        if (!value.is_object()) return false;
        if (keys_.size() <= depth) keys_.resize(depth + 1);
        std::vector<std::string_view>& keys = keys_[depth];
        keys.clear();
        for (const dom::key_value_pair member : dom::object(value.get_object().value_unsafe())) {
            keys.push_back(member.key);
        }
        for (const dom::key_value_pair member : dom::object(value.get_object().value_unsafe())) {
            if (found_in(member.value, depth + 1)) return true;
        }
        // Deeper objects kept to their own lists, so this one is intact.
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

private:
    std::deque<std::vector<std::string_view>> keys_;  // growing keeps references
};

}  // namespace

Result<Json> read_json_unique_keys(std::string_view text) {
    std::unique_ptr<JsonDocument::Buffers> buffers = take_buffers();
    Result<Json> value = [&]() -> Result<Json> {
        if (std::memchr(text.data(), '\0', text.size()) != nullptr || !read_into(buffers->parser, buffers->input, text)) {
            return parse_json_unique_keys(text);
        }
        const dom::element root = buffers->parser.doc.root();
        if (RepeatedKeyFinder().found_in(root)) return fail("invalid JSON: repeated key");
        return to_json(root);
    }();
    keep_buffers(std::move(buffers));
    return value;
}

JsonDocument::JsonDocument() : buffers_(take_buffers()) {}
JsonDocument::~JsonDocument() { keep_buffers(std::move(buffers_)); }

Result<std::shared_ptr<const JsonDocument>> JsonDocument::parse(std::string_view text) {
    std::shared_ptr<JsonDocument> document(new JsonDocument());
    // simdjson stops at nothing inside its length, but a raw NUL is refused
    // with parse_json's own text, which it gives first.
    document->text_size_ = text.size();
    Buffers& buffers = *document->buffers_;
    if (std::memchr(text.data(), '\0', text.size()) == nullptr && read_into(buffers.parser, buffers.input, text)) {
        return document;
    }
    Json value = TRY(parse_json(text));
    const std::string compact = to_json_text(value);
    if (auto again = read_into(buffers.parser, buffers.input, compact); !again) {
        return fail("invalid JSON: " + again.error().text);
    }
    return document;
}

dom::element JsonDocument::root() const { return buffers_->parser.doc.root(); }

std::optional<std::size_t> JsonDocument::find_root_member(std::string_view key) const {
    dom::object object;
    if (root().get(object) != simdjson::SUCCESS) return std::nullopt;
    std::optional<std::size_t> found;
    std::size_t position = 0;
    for (const dom::key_value_pair member : object) {
        if (member.key == key) found = position;
        ++position;
    }
    return found;
}

dom::element JsonDocument::root_member(std::size_t position) const {
    dom::object object = root().get_object().value_unsafe();
    auto it = object.begin();
    for (std::size_t i = 0; i < position; ++i) ++it;
    return it.value();
}

void JsonDocument::wipe() const {
    // The strings' unescaped copies live in the document's string buffer,
    // which simdjson sizes from the input.
    std::vector<dom::element> pending{root()};
    while (!pending.empty()) {
        const dom::element value = pending.back();
        pending.pop_back();
        if (value.is_string()) {
            const std::string_view text = value.get_string().value_unsafe();
            std::memset(const_cast<char*>(text.data()), 0, text.size());
        } else if (value.is_array()) {
            for (const dom::element child : dom::array(value.get_array().value_unsafe())) pending.push_back(child);
        } else if (value.is_object()) {
            for (const dom::key_value_pair member : dom::object(value.get_object().value_unsafe())) {
                std::memset(const_cast<char*>(member.key.data()), 0, member.key.size());
                pending.push_back(member.value);
            }
        }
    }
    std::string& input = buffers_->input;
    std::memset(input.data(), 0, input.size());
}

Json to_json(const dom::element& value) {
    switch (value.type()) {
    case dom::element_type::ARRAY: {
        Json array = Json::array();
        auto& elements = array.get_ref<Json::array_t&>();
        const dom::array source = value.get_array().value_unsafe();
        elements.reserve(source.size());
        for (const dom::element child : source) elements.push_back(to_json(child));
        return array;
    }
    case dom::element_type::OBJECT: {
        Json object = Json::object();
        for (const dom::key_value_pair member : dom::object(value.get_object().value_unsafe())) {
            object[std::string(member.key)] = to_json(member.value);  // a later repeat overwrites
        }
        return object;
    }
    case dom::element_type::INT64: {
        const std::int64_t number = value.get_int64().value_unsafe();
        if (number >= 0) return Json(static_cast<std::uint64_t>(number));
        return Json(number);
    }
    case dom::element_type::UINT64: return Json(value.get_uint64().value_unsafe());
    case dom::element_type::DOUBLE: return Json(value.get_double().value_unsafe());
    case dom::element_type::STRING: return Json(std::string(value.get_string().value_unsafe()));
    case dom::element_type::BOOL: return Json(value.get_bool().value_unsafe());
    case dom::element_type::NULL_VALUE: break;
    }
    return Json(nullptr);
}

}  // namespace pw
