#pragma once
// Reads a call's arguments by key, in the table's order, with the typed
// checks of each argument. The first failing key decides the answer:
// "invalid args `key` for command `name`: " + the cause.

#include "host/command_bridge.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cloud/cloud_context.h"
#include "commands/command_table.h"
#include "core/json.h"
#include "core/json_document.h"
#include "core/result.h"

namespace pw {

inline constexpr std::string_view kExpectedGenerationKey = "expectedGeneration";

using TextPairs = std::vector<std::pair<std::string, std::string>>;

// A JSON argument left where the call's parsed body holds it: a member of
// the body's root object, by its position there.
struct JsonMember {
    std::shared_ptr<const JsonDocument> body;
    std::size_t position = 0;
};

class CommandArgs {
public:
    using Value = std::variant<std::monostate, std::string, Json, JsonMember, std::vector<std::string>, TextPairs,
                               bool, std::int64_t, std::uint32_t, double, WorkspaceMode>;

    // expectedGeneration as read; nullopt when absent, null or not read.
    std::optional<std::uint64_t> generation;

    // Accessors for keys of the command's table row; asking for a key or a
    // type the row does not have is a programmer error and aborts.
    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    // A JSON argument in the value model, built from the body on first use.
    const Json& json(std::string_view key) const;
    const Json* optional_json(std::string_view key) const;  // nullptr for none
    // The same argument as the body holds it, for work that reads it in
    // place (a workspace of megabytes); nullptr for none and for a value
    // given in the value model.
    const JsonMember* json_member(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    const TextPairs& text_pairs(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_bool(std::string_view key) const;
    std::int64_t int64(std::string_view key) const;
    std::uint32_t uint32(std::string_view key) const;
    double number(std::string_view key) const;
    std::optional<double> optional_number(std::string_view key) const;
    WorkspaceMode workspace_mode(std::string_view key) const;

    void set(std::string_view key, Value value) { values_.emplace_back(key, std::move(value)); }
    // The text under this key is zeroed when the arguments are released.
    void mark_secret(std::string_view key) { secret_keys_.push_back(key); }

    // Move-only: a JSON argument can be a large tree, and a copy of it would
    // cost a second one.
    CommandArgs() = default;
    CommandArgs(const CommandArgs&) = delete;
    CommandArgs(CommandArgs&&) = default;
    CommandArgs& operator=(const CommandArgs&) = delete;
    CommandArgs& operator=(CommandArgs&&) = default;
    ~CommandArgs();  // wipes the secrets

    // Overwrites every secret text's buffer with zeros and leaves it empty.
    void wipe_secrets();

private:
    const Value& find(std::string_view key) const;
    template <class T>
    std::optional<T> optional(std::string_view key) const;

    bool is_secret(std::string_view key) const;

    std::vector<std::pair<std::string_view, Value>> values_;
    std::vector<std::string_view> secret_keys_;
    // JSON arguments built from the body so far (the task's own thread asks).
    mutable std::vector<std::pair<std::string_view, std::unique_ptr<Json>>> built_;
};

// Whether the call carries JSON arguments (as opposed to a raw byte body).
bool is_json_call(const BridgeRequest& request);

// Byte-body commands read nothing here: their headers belong to their own
// wrapper. Every other command reads its keys, with expectedGeneration first
// for required generations and last for optional ones.
Result<CommandArgs> read_command_args(const CommandSpec& spec, const BridgeRequest& request);

// Whether an argument of the command is a secret text: its call's body is
// zeroed once the command is done.
bool carries_secret(const CommandSpec& spec);

}  // namespace pw
