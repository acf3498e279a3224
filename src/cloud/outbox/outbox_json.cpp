/*
 * Writes JSON values as outbox text, fingerprints a description, and compares values without going
 * through text. A fingerprint is the hash of the canonical text, which is assembled member by
 * member so that two top-level keys can be left out. Comparison is a separate recursive walk: it
 * settles integers first, then requires equal types, then descends into objects and arrays.
 */
#include "cloud/outbox/outbox_json.h"

#include <cstdint>

#include "core/sha256.h"
#include "storage/canonical_json.h"

namespace pw {
namespace {

bool is_integer(const Json& value) { return value.is_number_integer(); }  // signed or unsigned

// Both arguments must be integers. With the same signedness they compare directly; with mixed
// signedness the signed side must be non-negative before it is cast. Without that test -1 would
// cast to 18446744073709551615 and equal that unsigned value.
bool integers_equal(const Json& a, const Json& b) {
    const bool a_unsigned = a.is_number_unsigned();
    const bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned == b_unsigned) {
        return a_unsigned ? a.get<std::uint64_t>() == b.get<std::uint64_t>()
                          : a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    const Json& u = a_unsigned ? a : b;
    const Json& s = a_unsigned ? b : a;
    const std::int64_t signed_value = s.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

}  // namespace

std::string write_outbox_json(const Json& value) { return write_canonical_json(value, FloatForm::Marked); }

std::string canonical_description_text(const Json& description) {
    // Only an object has members to leave out; any other value is written whole.
    if (!description.is_object()) {
        return write_outbox_json(description);
    }
    std::string out = "{";
    bool first = true;
    for (auto member = description.cbegin(); member != description.cend(); ++member) {
        if (member.key() == "viewport" || member.key() == "updatedAt") {
            continue;
        }
        if (!first) {
            out.push_back(',');
        }
        first = false;
        // The key goes through the writer as a JSON string, so quotes and control characters in it
        // are escaped as they are in nested objects.
        out.append(write_outbox_json(Json(member.key())));
        out.push_back(':');
        out.append(write_outbox_json(member.value()));
    }
    out.push_back('}');
    return out;
}

std::string content_fingerprint(const Json& description) { return sha256_hex(canonical_description_text(description)); }

bool json_equal(const Json& a, const Json& b) {
    // Integers come before the type test because nlohmann gives signed and unsigned numbers
    // different types, which would make equal values differ.
    if (is_integer(a) || is_integer(b)) {
        return is_integer(a) && is_integer(b) && integers_equal(a, b);
    }
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
        case Json::value_t::object: {
            if (a.size() != b.size()) {
                return false;
            }
            for (auto member = a.cbegin(); member != a.cend(); ++member) {
                // Keys are unique within an object, so equal sizes plus finding each key of a in b
                // means both have the same keys.
                const auto other = b.find(member.key());
                if (other == b.cend() || !json_equal(member.value(), *other)) {
                    return false;
                }
            }
            return true;
        }
        case Json::value_t::array: {
            if (a.size() != b.size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_equal(a[i], b[i])) {
                    return false;
                }
            }
            return true;
        }
        // By value, 0.0 equals -0.0 here, although their written texts and so their fingerprints
        // differ.
        case Json::value_t::number_float: return a.get<double>() == b.get<double>();
        default: return a == b;  // null, booleans and strings
    }
}

}  // namespace pw
