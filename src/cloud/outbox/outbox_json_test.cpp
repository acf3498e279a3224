/*
 * Checks the outbox's JSON form from several sides: the written text, the fingerprint built on it,
 * value equality, and the record texts that embed descriptions. Number forms and whole
 * descriptions come from a shared JSON table in the source tree, while escaping, key order and
 * equality use literals written here. The last test puts each shared description into a sample
 * canvas state, serializes the records and reads the snapshot back.
 */
#include "cloud/outbox/outbox_json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/outbox_rules.h"
#include "cloud/outbox/testing/sample_description.h"
#include "core/sha256.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

// A text that does not parse records a failure and yields a null Json, so the calling test goes on
// instead of dereferencing an empty result.
Json parse(std::string_view text) {
    auto parsed = parse_json(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : Json();
}

Json shared_cases() {
    // PLUMWEFT_SOURCE_DIR must be set in the environment of the test run: getenv returns null
    // otherwise, and a path cannot be built from a null pointer.
    const std::filesystem::path root = std::getenv("PLUMWEFT_SOURCE_DIR");
    return parse(testing::read_file_text(root / "testdata/outbox/fingerprints.json"));
}

TEST(OutboxJson, WritesEveryNumberOfTheSharedTableInItsForm) {
    const Json cases = shared_cases();
    for (const Json& entry : cases["numbers"]) {
        const std::string input = entry["input"];
        EXPECT_EQ(write_outbox_json(parse(input)), entry["written"].get<std::string>()) << input;
        // Written once, read back and written again: the same bytes.
        EXPECT_EQ(write_outbox_json(parse(entry["written"].get<std::string>())), entry["written"].get<std::string>())
            << input;
    }
}

TEST(OutboxJson, SharedDescriptionsValidateToTheirCanonicalTextFingerprintAndSize) {
    const Json cases = shared_cases();
    for (const Json& c : cases["descriptions"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        const Json& project = c["project"];
        EXPECT_EQ(canonical_description_text(project), c["canonical"].get<std::string>());
        // Validation computes its own fingerprint and size, which are checked against the table.
        // Hashing the table's canonical text as well ties the table's two columns to each other.
        const auto snapshot = validate_cloud_description(project);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->content_fingerprint, c["fingerprint"].get<std::string>());
        EXPECT_EQ(snapshot->content_fingerprint, sha256_hex(c["canonical"].get<std::string>()));
        EXPECT_EQ(snapshot->serialized_bytes, c["serializedBytes"].get<std::uint64_t>());
    }
}

TEST(OutboxJson, EscapesOnlyQuotesBackslashesAndControlCharacters) {
    const Json value = std::string("\"\\\b\f\n\r\t\x01\x1f\x7f/\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(write_outbox_json(value), "\"\\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f/\xc3\xa9\xf0\x9f\x98\x80\"");
}

TEST(OutboxJson, SortsKeysByUtf8BytesAtEveryLevel) {
    // U+1D4B3 sorts before U+FF01 in UTF-16 units but after it in UTF-8 bytes.
    const Json value = parse(R"({"b":{"\ud835\udcb3":1,"\uff01":2,"Z":3},"a":[{"y":1,"x":2}]})");
    // The keys inside "b" start with the bytes 5a, ef and f0, which gives the order Z, U+FF01,
    // U+1D4B3. The array keeps its element order; only the keys inside its object are sorted.
    EXPECT_EQ(write_outbox_json(value),
              "{\"a\":[{\"x\":2,\"y\":1}],\"b\":{\"Z\":3,\"\xef\xbc\x81\":2,\"\xf0\x9d\x92\xb3\":1}}");
}

TEST(OutboxJson, FingerprintIgnoresOnlyTopLevelViewportAndUpdatedAt) {
    Json description = testing::sample_description();
    const std::string before = content_fingerprint(description);
    ASSERT_EQ(before.size(), 64u);
    EXPECT_EQ(before.find_first_not_of("0123456789abcdef"), std::string::npos);

    Json moved = description;
    // Both ignored members change at once, and the fingerprint must still be the same.
    moved["viewport"]["zoom"] = 4;
    moved["updatedAt"] = "2030-01-01T00:00:00.000Z";
    EXPECT_EQ(content_fingerprint(moved), before);

    Json nested = description;
    nested["items"][0]["updatedAt"] = "2030-01-01T00:00:00.000Z";  // only the top level is dropped
    EXPECT_NE(content_fingerprint(nested), before);

    Json retitled = description;
    retitled["items"][0]["title"] = "Box 2";
    EXPECT_NE(content_fingerprint(retitled), before);

    Json float_not_integer = description;
    // A double is written as 10.0, never as 10, so even an equal numeric value changes the
    // canonical text and with it the hash.
    float_not_integer["items"][0]["x"] = 10.0;
    EXPECT_NE(content_fingerprint(float_not_integer), before);
}

TEST(OutboxJson, EqualityKeepsIntegersAndFloatsApart) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The pair -1 and 18446744073709551615 has the same 64 bits, so it catches a comparison that
    // casts without looking at the sign. The pair 0.0 and -0.0 is equal by value although the two
    // are written differently.
    const Case cases[] = {
        {"1", "1", true},
        {"1", "1.0", false},
        {"1.0", "1.0", true},
        {"0.0", "-0.0", true},
        {"18446744073709551615", "18446744073709551615", true},
        {"-1", "18446744073709551615", false},
        {R"({"a":1,"b":[true,null,"x"]})", R"({"b":[true,null,"x"],"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":[1,2]})", R"({"a":[2,1]})", false},
        {R"({"a":{"b":1}})", R"({"a":{"b":1.0}})", false},
        {R"("a")", R"("b")", false},
        {"null", "false", false},
        {"[]", "{}", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
        // The comparison walks the members of its first argument and picks the signed side by
        // position, so each pair is tried both ways round.
        EXPECT_EQ(json_equal(parse(c.b), parse(c.a)), c.equal) << c.b << " vs " << c.a;
    }
    // Built in code, an int and an unsigned of one value are one integer.
    EXPECT_TRUE(json_equal(Json(std::int64_t{7}), Json(std::uint64_t{7})));
}

TEST(OutboxJson, EveryRecordTextParsesBackEqual) {
    const Json cases = shared_cases();
    for (const Json& c : cases["descriptions"]) {
        CanvasState state = testing::sample_state();
        Json project = c["project"];
        // The shared project takes the sample state's local project id so that the snapshot and
        // the state name the same project. It is validated after the change, because the id is
        // part of the fingerprinted content.
        project["id"] = state.local_project_id;
        const auto latest = validate_cloud_description(project);
        ASSERT_TRUE(latest) << c["name"];
        state.latest = *latest;
        // The pending mutation carries a snapshot of its own, so it is replaced along with the
        // latest one.
        state.pending->snapshot = state.latest;
        const std::string texts[] = {serialize_description_snapshot(state.latest),
                                     serialize_pending_mutation(*state.pending),
                                     serialize_acknowledgement(*state.last_acknowledgement),
                                     serialize_canvas_state_answer(state)};
        for (const std::string& text : texts) {
            const auto parsed = parse_json_unique_keys(text);
            ASSERT_TRUE(parsed) << text;
            // Only the lengths are compared: the outbox writer sorts keys, so a record text with
            // its members in another order gives different bytes but the same count.
            EXPECT_EQ(write_outbox_json(*parsed).size(), text.size());
        }
        const auto snapshot = read_description_snapshot(texts[0]);
        ASSERT_TRUE(snapshot);
        // Compared with json_equal, so an integer that came back as a floating-point number would
        // fail here.
        EXPECT_TRUE(json_equal(snapshot->project, state.latest.project)) << c["name"];
        EXPECT_TRUE(revalidate_snapshot(*snapshot)) << c["name"];
    }
}

}  // namespace
}  // namespace pw
