/*
 * Parses the text once while a callback keeps one key set for each object still open. A repeat
 * only sets a flag, read after the parse succeeds, so a syntax error is reported ahead of a
 * repeated key.
 */
#include "core/json_strict.h"

#include <set>
#include <string>
#include <vector>

namespace pw {

Result<Json> parse_json_unique_keys(std::string_view text) {
    std::vector<std::set<std::string>> open_objects;
    bool repeated = false;
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Json::parse_event_t::object_end:
                open_objects.pop_back();
                break;
            case Json::parse_event_t::key:
                if (!open_objects.back().insert(parsed.get<std::string>()).second) repeated = true;
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), watch);
        if (repeated) return fail("invalid JSON: repeated key");
        return value;
    } catch (const Json::exception& e) {
        return fail(std::string("invalid JSON: ") + e.what());
    }
}

}  // namespace pw
