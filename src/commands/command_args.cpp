/*
 * Turns the body of a bridge call into the typed arguments a command's spec lists, and words a
 * refusal with the command and the key at fault. read_command_args looks up each argument in the
 * parsed body, converts it by its ArgType and stores it under its name, with std::monostate
 * standing for an absent or null optional one. JSON arguments normally stay as positions in the
 * shared body and become a tree on first use. When a spec has a secret, the parsed body is zeroed
 * as reading ends and the marked texts when the argument set is destroyed. The accessors expect a
 * name and type that the spec declared.
 */
#include "commands/command_args.h"

#include <cstdlib>
#include <limits>
#include <utility>

#include <simdjson.h>

#include "core/secret.h"

namespace pw {
namespace {

// How a value is named in a type error, after the JSON reader's manner.
std::string describe(const Json& value) {
    // Scalars are quoted with their value, while arrays and objects are named by kind only, so a
    // large one does not fill the message.
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + to_json_text(value);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// For a value of the wrong kind: the text "7" sent for a u32 gives: invalid type: string "7",
// expected u32.
std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// For the right kind outside its range, such as 4294967296 where a u32 is expected.
std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::string> read_text(const Json& value) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// The JSON library counts unsigned numbers as integers too, so the unsigned kind has to be tried
// first: 18446744073709551615 read as int64 would come out as -1.
template <class Int>
Result<Int> read_integer(const Json& value, std::string_view expected) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // Compared as uint64 before the cast: for i64 the largest value let through is
        // 9223372036854775807, and one more is refused instead of turning negative.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return fail(invalid_value(value, expected));
        }
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        // For an unsigned target the minimum is 0, so -1 is refused here; for i64 this test cannot
        // fail.
        if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) {
            return fail(invalid_value(value, expected));
        }
        return static_cast<Int>(v);
    }
    // Values held as floating point end here too, even whole ones.
    return fail(invalid_type(value, expected));
}

Result<std::vector<std::string>> read_text_list(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    // The first item that is not a string ends the read with its error; an empty array gives an
    // empty list.
    for (const Json& item : value) texts.push_back(TRY(read_text(item)));
    return texts;
}

Result<TextPairs> read_text_pairs(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    TextPairs pairs;
    pairs.reserve(value.size());
    for (const Json& item : value) {
        // The kind is checked before the length, so an object is a type error and is never indexed
        // by number below, while an array of three gives: invalid length 3, expected a tuple of
        // size 2.
        if (!item.is_array()) return fail(invalid_type(item, "a tuple of size 2"));
        if (item.size() != 2) {
            return fail("invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2");
        }
        std::string first = TRY(read_text(item[0]));
        std::string second = TRY(read_text(item[1]));
        pairs.emplace_back(std::move(first), std::move(second));
    }
    return pairs;
}

// The match is byte for byte, so Cloud is refused where cloud is listed. The error repeats the
// word received and names the accepted ones, joined by "or" when there are two and as a "one of"
// list otherwise.
Result<std::string> read_variant(const Json& value, std::span<const std::string_view> variants) {
    if (!value.is_string()) return fail(invalid_type(value, "a string"));
    const auto& text = value.get_ref<const std::string&>();
    for (std::string_view v : variants) {
        if (text == v) return text;
    }
    std::string expected;
    if (variants.size() == 2) {
        expected = "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    } else {
        expected = "one of ";
        for (std::size_t i = 0; i < variants.size(); ++i) {
            expected += (i > 0 ? ", `" : "`") + std::string(variants[i]) + "`";
        }
    }
    return fail("unknown variant `" + text + "`, expected " + expected);
}

// Each word here must be one that parse_workspace_mode knows, because read_value dereferences its
// answer untested.
constexpr std::string_view kModes[] = {"local", "cloud"};
constexpr std::string_view kBlockedReasons[] = {"needs_login", "quota_exceeded", "conflict", "remote_deleted",
                                                "error"};

// These types may be absent or null; for the others a missing key is an error. A new optional type
// has to be added here, or calls that omit it are refused.
bool is_optional(ArgType type) {
    return type == ArgType::OptionalText || type == ArgType::OptionalAnyJson || type == ArgType::OptionalBool ||
           type == ArgType::OptionalNumber;
}

bool is_json_value(ArgType type) { return type == ArgType::AnyJson || type == ArgType::OptionalAnyJson; }

// A present, non-null value (or null where a JSON value allows it), in the
// value model.
Result<CommandArgs::Value> read_value(ArgType type, Json& value) {
    switch (type) {
    case ArgType::Text:
    case ArgType::OptionalText:
    case ArgType::SecretText: return CommandArgs::Value(TRY(read_text(value)));
    case ArgType::AnyJson:
    case ArgType::OptionalAnyJson: return CommandArgs::Value(std::move(value));
    case ArgType::TextList: return CommandArgs::Value(TRY(read_text_list(value)));
    case ArgType::TextPairList: return CommandArgs::Value(TRY(read_text_pairs(value)));
    case ArgType::Bool:
    case ArgType::OptionalBool:
        if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
        return CommandArgs::Value(value.get<bool>());
    case ArgType::Int64: return CommandArgs::Value(TRY(read_integer<std::int64_t>(value, "i64")));
    case ArgType::UInt32: return CommandArgs::Value(TRY(read_integer<std::uint32_t>(value, "u32")));
    case ArgType::Number:
    case ArgType::OptionalNumber:
        if (!value.is_number()) return fail(invalid_type(value, "f64"));
        // Integers pass the check above as well, so 3 arrives as 3.0.
        return CommandArgs::Value(value.get<double>());
    case ArgType::WorkspaceMode:
        return CommandArgs::Value(*parse_workspace_mode(TRY(read_variant(value, kModes))));
    case ArgType::BlockedReason: return CommandArgs::Value(TRY(read_variant(value, kBlockedReasons)));
    }
    return fail("unknown argument type");
}

// The call's arguments as the reader sees them: a parsed body (an object of
// keys, or any other value, whose keys all read as missing; none for an
// empty body), a byte body, or JSON that did not parse.
struct Payload {
    // At most one of the three members is set. With none set the body was empty, and every key
    // reads as missing.
    bool bytes = false;
    std::shared_ptr<const JsonDocument> body;
    std::optional<std::string> parse_error;
};

Payload payload_of(const BridgeRequest& request) {
    Payload payload;
    if (!is_json_call(request)) {
        payload.bytes = true;
        return payload;
    }
    if (request.body.empty()) return payload;
    auto parsed = JsonDocument::parse(request.body);
    if (!parsed) {
        // Kept instead of returned, because the refusal must name a key and none is known yet. The
        // first lookup reports it.
        payload.parse_error = parsed.error().text;
    } else {
        payload.body = std::move(*parsed);
    }
    return payload;
}

// Answers lookups against the payload of one call. It holds the spec by reference, so the spec
// must outlive it, while the parsed body is shared with the JSON members it hands out.
class Reader {
public:
    Reader(const CommandSpec& spec, const BridgeRequest& request) : spec_(spec), payload_(payload_of(request)) {}

    // The position of key among the body's members, nothing when absent; the
    // error names the key.
    Result<std::optional<std::size_t>> lookup(std::string_view key, bool required) {
        // A byte body or unparsed JSON fails optional lookups too, so such a call is not mistaken
        // for one that left the key out.
        if (payload_.bytes) {
            return failure(key, "command " + std::string(spec_.name) + " expected a value for key " +
                                    std::string(key) + " but the IPC call used a bytes payload");
        }
        if (payload_.parse_error) return failure(key, *payload_.parse_error);
        const auto position = payload_.body ? payload_.body->find_root_member(key) : std::nullopt;
        if (!position) {
            if (!required) return std::nullopt;
            return failure(key, "command " + std::string(spec_.name) + " missing required key " + std::string(key));
        }
        return position;
    }

    // This and the two methods below need a position that lookup returned, which also proves that
    // the body is there.
    bool is_null(std::size_t position) const { return payload_.body->root_member(position).is_null(); }
    Json value_at(std::size_t position) const { return to_json(payload_.body->root_member(position)); }
    // The member takes a share of the body, so it stays readable after the reader is gone.
    JsonMember member_at(std::size_t position) const { return JsonMember{payload_.body, position}; }

    // Zeroes the parsed body's copies of the call's texts.
    void wipe() {
        if (payload_.body) payload_.body->wipe();
    }

    tl::unexpected<Error> failure(std::string_view key, const std::string& cause) const {
        return fail("invalid args `" + std::string(key) + "` for command `" + std::string(spec_.name) +
                    "`: " + cause);
    }

private:
    const CommandSpec& spec_;
    Payload payload_;
};

Result<void> read_generation(Reader& reader, bool required, CommandArgs& args) {
    const auto position = TRY(reader.lookup(kExpectedGenerationKey, required));
    // Null counts as absent only when the generation is optional; a required one goes on to the
    // integer reader, which refuses null as a wrong type.
    if (!position || (!required && reader.is_null(*position))) return {};
    auto generation = read_integer<std::uint64_t>(reader.value_at(*position), "u64");
    if (!generation) return reader.failure(kExpectedGenerationKey, generation.error().text);
    args.generation = *generation;
    return {};
}

}  // namespace

bool is_json_call(const BridgeRequest& request) { return is_json_media_type(request.content_type); }

Result<CommandArgs> read_command_args(const CommandSpec& spec, const BridgeRequest& request) {
    CommandArgs args;
    // A byte body has no keys to read, so the set stays empty and the generation unset.
    if (spec.byte_body) return args;
    Reader reader(spec, request);
    // The parsed body of a call with a secret is zeroed on every way out;
    // its JSON arguments are built before, so nothing reads the body later.
    const bool secret = carries_secret(spec);
    // Declared after the reader and so destroyed before it, which leaves the reader valid while
    // the body is zeroed. This covers the error returns as well.
    struct WipeSecrets {
        bool secret;
        Reader& reader;
        ~WipeSecrets() {
            if (secret) reader.wipe();
        }
    } wipe{secret, reader};
    // The order decides which fault is reported when a call has several: a required generation is
    // read before the arguments, an optional one after them. A call with a bad mode and no
    // required generation is refused for the generation.
    const bool generation_first =
        spec.generation == GenerationRule::Required || spec.generation == GenerationRule::RequiredScope;
    if (generation_first) {
        if (auto read = read_generation(reader, true, args); !read) return fail(read.error());
    }
    for (const ArgSpec& arg : spec.args) {
        const bool optional = is_optional(arg.type);
        const auto position = TRY(reader.lookup(arg.name, !optional));
        if (!position || (optional && reader.is_null(*position))) {
            // Stored and not skipped, because find aborts on a name it does not hold.
            args.set(arg.name, std::monostate{});
            continue;
        }
        // A JSON value stays in the body until the work asks for it: the
        // workspace of a save is read in place, never built as a tree.
        if (is_json_value(arg.type) && !secret) {
            args.set(arg.name, reader.member_at(*position));
            continue;
        }
        // JSON arguments get here only in a call with a secret: the body is zeroed on return, so a
        // position kept into it would no longer give the value, and the tree is built now.
        Json value = reader.value_at(*position);
        auto read = read_value(arg.type, value);
        if (!read) return reader.failure(arg.name, read.error().text);
        // wipe_secrets zeroes only texts whose name was marked, so without this the secret would
        // outlive the argument set in freed memory.
        if (arg.type == ArgType::SecretText) args.mark_secret(arg.name);
        args.set(arg.name, std::move(*read));
    }
    if (spec.generation == GenerationRule::Optional) {
        if (auto read = read_generation(reader, false, args); !read) return fail(read.error());
    }
    return args;
}

// Goes by the declared types and not by the values: one SecretText argument is enough to have the
// whole parsed body zeroed.
bool carries_secret(const CommandSpec& spec) {
    for (const ArgSpec& arg : spec.args) {
        if (arg.type == ArgType::SecretText) return true;
    }
    return false;
}

// Also runs for a set given up halfway when a later argument fails to read.
CommandArgs::~CommandArgs() { wipe_secrets(); }

void CommandArgs::wipe_secrets() {
    for (auto& [name, value] : values_) {
        // Only marked values held as a plain string are zeroed; lists, pairs and JSON values are
        // left as they are.
        if (auto* text = std::get_if<std::string>(&value); text && is_secret(name)) zero_secret_text(*text);
    }
}

bool CommandArgs::is_secret(std::string_view key) const {
    for (std::string_view secret : secret_keys_) {
        if (secret == key) return true;
    }
    return false;
}

// An absent optional argument is found here, holding std::monostate. A name that was not stored,
// such as one the spec does not declare, is a mistake in the program and ends it.
const CommandArgs::Value& CommandArgs::find(std::string_view key) const {
    for (const auto& [name, value] : values_) {
        if (name == key) return value;
    }
    std::abort();
}

// std::get throws when T is not the type stored, so an accessor has to fit the ArgType in the
// spec.
template <class T>
std::optional<T> CommandArgs::optional(std::string_view key) const {
    const Value& value = find(key);
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    return std::get<T>(value);
}

// The reference points into the set and is valid only while the set lives.
const std::string& CommandArgs::text(std::string_view key) const { return std::get<std::string>(find(key)); }
std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    return optional<std::string>(key);
}
// For AnyJson arguments, which are not stored as std::monostate: a null sent for one comes back as
// a JSON null, so the pointer is there to dereference.
const Json& CommandArgs::json(std::string_view key) const { return *optional_json(key); }
const Json* CommandArgs::optional_json(std::string_view key) const {
    const Value& value = find(key);
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    if (const auto* member = std::get_if<JsonMember>(&value)) {
        // The tree is built on the first request and found again afterwards. This writes built_
        // although the method is const, so calls from several threads on one set need their own
        // ordering.
        for (const auto& [name, built] : built_) {
            if (name == key) return built.get();
        }
        auto built = std::make_unique<Json>(to_json(member->body->root_member(member->position)));
        // Each tree sits behind its own unique_ptr, so pointers handed out earlier stay valid when
        // built_ grows.
        built_.emplace_back(key, std::move(built));
        return built_.back().second.get();
    }
    // The tree was already built while reading, as happens in a call with a secret.
    return &std::get<Json>(value);
}
// Null when the argument is absent and also when it was stored as a tree, so a caller needs
// optional_json as its other way to the value.
const JsonMember* CommandArgs::json_member(std::string_view key) const { return std::get_if<JsonMember>(&find(key)); }
const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key));
}
const TextPairs& CommandArgs::text_pairs(std::string_view key) const { return std::get<TextPairs>(find(key)); }
bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(find(key)); }
std::optional<bool> CommandArgs::optional_bool(std::string_view key) const { return optional<bool>(key); }
// The stored type must match exactly: an argument declared UInt32 cannot be read through this
// accessor, although its value would fit.
std::int64_t CommandArgs::int64(std::string_view key) const { return std::get<std::int64_t>(find(key)); }
std::uint32_t CommandArgs::uint32(std::string_view key) const { return std::get<std::uint32_t>(find(key)); }
double CommandArgs::number(std::string_view key) const { return std::get<double>(find(key)); }
std::optional<double> CommandArgs::optional_number(std::string_view key) const { return optional<double>(key); }
// The word was already turned into the enum while reading, so an unknown mode is refused before a
// command asks for it.
WorkspaceMode CommandArgs::workspace_mode(std::string_view key) const {
    return std::get<WorkspaceMode>(find(key));
}

}  // namespace pw
