#pragma once
// The JSON adapter's reader for large texts: stored workspaces and the
// arguments of a call, megabytes at a time. The text is read into simdjson's
// tape (no node per value, no map per object) and looked at in place; the
// tape's values are simdjson::dom elements, for the few places that walk
// them (include <simdjson.h> there).
//
// It accepts exactly the texts parse_json accepts and reads the same values
// from them. What simdjson refuses but parse_json takes (lone surrogate
// escapes, integers beyond 64 bits, a leading byte order mark) is read by
// parse_json first and its compact text, which keeps every value and its kind,
// goes to simdjson; what both refuse fails with parse_json's text.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace simdjson::dom {
class element;
class parser;
}  // namespace simdjson::dom

namespace pw {

class JsonDocument {
public:
    static Result<std::shared_ptr<const JsonDocument>> parse(std::string_view text);

    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    simdjson::dom::element root() const;
    // The length of the text read (a hint for writing it again).
    std::size_t text_size() const { return text_size_; }

    // The position among the root object's members of the last member named
    // key (a repeated key keeps its last value); nothing when the root is not
    // an object or has no such member.
    std::optional<std::size_t> find_root_member(std::string_view key) const;
    simdjson::dom::element root_member(std::size_t position) const;

    // Overwrites the document's copies of the text (its input and its
    // unescaped strings) with zeros, for calls that carry a secret. The
    // document reads as garbage afterwards.
    void wipe() const;

    // simdjson's parser and the padded copy of the text it reads. Their
    // memory is large and only useful when touched already, so one pair is
    // kept between documents (json_document.cpp).
    struct Buffers;

private:
    JsonDocument();

    std::unique_ptr<Buffers> buffers_;
    std::size_t text_size_ = 0;
};

// The value in the value model, as parse_json would have read it (a
// non-negative integer is unsigned there).
Json to_json(const simdjson::dom::element& value);

// parse_json_unique_keys, read on the tape: the same value or the same
// verdict, megabytes faster. A text the tape reader refuses is left to
// parse_json_unique_keys, whose failure text it gets.
Result<Json> read_json_unique_keys(std::string_view text);

}  // namespace pw
