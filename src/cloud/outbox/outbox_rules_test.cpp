/*
 * Each table test starts from a valid sample, applies one change and compares the result with a
 * number, where -1 means accepted and 0 upward is the error code itself. The samples come from the
 * testing helpers and are rebuilt for each case, so no change leaks into the next one. The tables
 * pin both the limits and the choice of code, since several rules can refuse the same record and
 * callers see only the first one broken. The size test builds its own description to land on an
 * exact byte count.
 */
#include "cloud/outbox/outbox_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cloud/outbox/outbox_json.h"
#include "cloud/outbox/testing/sample_description.h"

namespace pw {
namespace {

using testing::sample_description;
using testing::sample_item;

// The verdict as a number: -1 for accepted, else the error code.
template <class T>
int verdict(const OutboxResult<T>& result) {
    // Zero is a real error code here, the one for a bad identifier, so success needs a value
    // outside the codes.
    return result ? -1 : static_cast<int>(result.error());
}

TEST(OutboxRules, IdentifiersAreCanonicalNonNilUuids) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Most refused texts are one step away from the first one. The case with a leading blank also
    // drops the last digit, so it is still 36 characters long and a length check alone would let
    // it pass.
    const Case cases[] = {
        {"3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3b", true},
        {"3F2A9C4E-8B1D-4E6F-9A2B-7C5D1E0F4A3B", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"{3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3b}", false},
        {"3f2a9c4e8b1d4e6f9a2b7c5d1e0f4a3b", false},
        {"urn:uuid:3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3b", false},
        {" 3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3", false},
        {"3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3g", false},
        {"3f2a9c4e-8b1d-4e6f-9a2b_7c5d1e0f4a3b", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(parse_outbox_identifier(c.text)), c.valid ? -1 : 0) << c.text;
    }
}

TEST(OutboxRules, RevisionsArePrintableAsciiWithoutBlankOrQuote) {
    struct Case {
        // A std::string and not a const char*, because one case holds a NUL byte: built with an
        // explicit length of 3 it reaches the check whole, while a C string would end after "a"
        // and be accepted.
        std::string text;
        bool valid;
    };
    // The limits are tried from both sides: 128 characters pass and 129 fail, '!' and '~' are the
    // first and last characters allowed, and 0x7f just after '~' is refused. The two bytes c3 a9
    // are one UTF-8 letter, refused as non-ASCII.
    const Case cases[] = {
        {"rev-1", true},          {std::string(128, '!'), true}, {std::string(129, 'a'), false},
        {"", false},              {"a b", false},                {"a\"b", false},
        {"#$%~", true},           {"a\x7f", false},              {"r\xc3\xa9v", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verdict(check_cloud_revision(c.text)), c.valid ? -1 : 1) << c.text;
    }
}

TEST(OutboxRules, DescriptionRules) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        int code;  // -1: accepted
    };
    // Where a limit is inclusive, the value on it and the next one beyond stand side by side: zoom
    // 32 and 32.0001, item ids of 128 and 129 bytes. A project id of the wrong JSON type is 2, as
    // a fault of shape; only a text that is no identifier gives 0.
    const Case cases[] = {
        {"as built", [](Json&) {}, -1},
        {"zoom 0", [](Json& d) { d["viewport"]["zoom"] = 0; }, 2},
        {"zoom 32", [](Json& d) { d["viewport"]["zoom"] = 32; }, -1},
        {"zoom 32.0001", [](Json& d) { d["viewport"]["zoom"] = 32.0001; }, 2},
        {"no viewport", [](Json& d) { d.erase("viewport"); }, 2},
        {"width 0", [](Json& d) { d["items"][0]["width"] = 0; }, 2},
        {"blank name", [](Json& d) { d["name"] = " \t"; }, 2},
        {"number beyond 1e9", [](Json& d) { d["items"][0]["x"] = 1.0000001e9; }, 2},
        {"duplicate item ids", [](Json& d) { d["items"].push_back(sample_item("a")); }, 2},
        {"item id of 128 bytes", [](Json& d) { d["items"][0]["id"] = std::string(128, 'i'); }, -1},
        {"item id of 129 bytes", [](Json& d) { d["items"][0]["id"] = std::string(129, 'i'); }, 2},
        {"empty item id", [](Json& d) { d["items"][0]["id"] = ""; }, 2},
        {"image without asset id", [](Json& d) { d["items"][0] = sample_item("a", "image"); }, 2},
        {"image with an asset id",
         [](Json& d) {
             // The case before shows that this sample image is refused as it comes, so the asset
             // id added next is what makes it valid.
             d["items"][0] = sample_item("a", "image");
             d["items"][0]["assetId"] = "photo-1_a.png";
         },
         -1},
        {"text with asset id .hidden",
         [](Json& d) {
             // An asset id is optional on a text item, yet once present it must keep the same
             // rules; here the leading dot breaks them.
             d["items"][0] = sample_item("a", "text");
             d["items"][0]["assetId"] = ".hidden";
         },
         2},
        {"asset id with a slash",
         [](Json& d) {
             d["items"][0] = sample_item("a", "image");
             d["items"][0]["assetId"] = "a/b";
         },
         2},
        {"link with upper-case prefix",
         [](Json& d) {
             // The prefix is compared by case, so an upper-case scheme is refused although URL
             // schemes ignore case elsewhere.
             d["items"][0] = sample_item("a", "link");
             d["items"][0]["url"] = "HTTPS://example.com";
         },
         2},
        {"link with another scheme",
         [](Json& d) {
             d["items"][0] = sample_item("a", "link");
             d["items"][0]["url"] = "ftp://example.com";
         },
         2},
        {"link of http:// alone",
         [](Json& d) {
             // Nothing has to follow the prefix: the rule looks at how the link starts and does
             // not ask for a host.
             d["items"][0] = sample_item("a", "link");
             d["items"][0]["url"] = "http://";
         },
         -1},
        {"unknown item type", [](Json& d) { d["items"][0]["type"] = "sticker"; }, 2},
        {"upper-case project id", [](Json& d) { d["id"] = "3F2A9C4E-8B1D-4E6F-9A2B-7C5D1E0F4A3B"; }, 0},
        {"nil project id", [](Json& d) { d["id"] = "00000000-0000-0000-0000-000000000000"; }, 0},
        {"project id not a text", [](Json& d) { d["id"] = 7; }, 2},
        {"not an object", [](Json& d) { d = Json::array({d}); }, 2},
    };
    for (const Case& c : cases) {
        // Built anew for every case, because a change may replace the whole document, as "not an
        // object" does.
        Json description = sample_description();
        c.change(description);
        EXPECT_EQ(verdict(validate_cloud_description(description)), c.code) << c.name;
    }
}

// Text items whose content brings the compact text to exactly `bytes`.
Json description_of_size(std::size_t bytes) {
    // Precondition: bytes must be at least the size of the description with five empty texts, or
    // the unsigned subtraction below wraps around. The five items take at most 10,000,000 bytes of
    // content, so a larger request would come out too short.
    Json description = sample_description();
    description["items"] = Json::array();
    for (int i = 0; i < 5; ++i) {
        // The ids "0" to "4" differ, since a duplicate would be refused with 2 before the size
        // could matter.
        Json item = sample_item(std::to_string(i), "text");
        // The empty content is there before measuring, so the key and its quotes are already
        // counted and each 'x' added later is exactly one byte more.
        item["content"] = "";
        description["items"].push_back(item);
    }
    std::size_t missing = bytes - write_outbox_json(description).size();
    for (Json& item : description["items"]) {
        // For 8,388,608 bytes the first four items take 2,000,000 each and the fifth the rest,
        // which is below 388,608 because the frame counts too.
        const std::size_t part = std::min<std::size_t>(missing, 2'000'000);
        item["content"] = std::string(part, 'x');
        missing -= part;
    }
    return description;
}

TEST(OutboxRules, DescriptionSizeLimitIsEightMebibytesOfCompactText) {
    const auto exact = validate_cloud_description(description_of_size(8'388'608));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->serialized_bytes, 8'388'608u);
    // One byte over the limit is enough for code 3; the content is otherwise built the same way.
    EXPECT_EQ(verdict(validate_cloud_description(description_of_size(8'388'609))), 3);
}

TEST(OutboxRules, RevalidationComparesFingerprintAndSize) {
    const DescriptionSnapshot good = testing::sample_snapshot();
    EXPECT_TRUE(revalidate_snapshot(good));
    DescriptionSnapshot tampered = good;
    // Swaps the first digit for one that surely differs, whatever the fingerprint starts with.
    tampered.content_fingerprint[0] = tampered.content_fingerprint[0] == '0' ? '1' : '0';
    EXPECT_EQ(verdict(revalidate_snapshot(tampered)), 12);
    tampered = good;
    tampered.serialized_bytes += 1;
    EXPECT_EQ(verdict(revalidate_snapshot(tampered)), 12);
    tampered = good;
    tampered.project["id"] = "NOT-AN-ID";  // a rule failure of the project is 12 here too
    EXPECT_EQ(verdict(revalidate_snapshot(tampered)), 12);
}

TEST(OutboxRules, CanvasStateRules) {
    const std::string other_project = "6e5d4c3b-2a1f-4e0d-9c8b-7a6f5e4d3c2b";
    struct Case {
        const char* name;
        std::function<void(CanvasState&)> change;
        int code;
    };
    // The cases imply a sample with local version 3, acknowledged version 2 and a pending mutation
    // in between: its version must be above the acknowledged one and at most the local one. The
    // same kind of fault has different codes by place: a foreign account is 4 on the record but 12
    // on its pending mutation.
    const Case cases[] = {
        {"as built", [](CanvasState&) {}, -1},
        {"other account", [](CanvasState& s) { s.account_id = "account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c"; }, 4},
        {"upper-case canvas id", [](CanvasState& s) { s.canvas_id = "5C1E7A2B-3D4F-4A6B-8C9D-0E1F2A3B4C5D"; }, 0},
        {"nil local project id", [](CanvasState& s) { s.local_project_id = "00000000-0000-0000-0000-000000000000"; },
         0},
        {"revision with a blank", [](CanvasState& s) { s.base_revision = "rev 1"; }, 1},
        {"latest tampered", [](CanvasState& s) { s.latest.serialized_bytes = 1; }, 12},
        {"latest of another project",
         [&](CanvasState& s) {
             // The snapshot is valid in itself; only its project id disagrees with the record's
             // local project id.
             s.latest = testing::sample_snapshot(sample_description(other_project));
         },
         12},
        {"local version 0",
         [](CanvasState& s) {
             // The acknowledged version and the pending mutation are changed along with it, so
             // that version 0 is the only rule left to break.
             s.local_version = 0;
             s.acknowledged_version = 0;
             s.pending.reset();
         },
         12},
        {"local version 2^53 - 1",
         [](CanvasState& s) {
             s.local_version = kMaxLocalVersion;
             s.acknowledged_version = kMaxLocalVersion;
             s.pending.reset();
         },
         -1},
        {"local version 2^53",
         [](CanvasState& s) {
             s.local_version = kMaxLocalVersion + 1;
             s.acknowledged_version = kMaxLocalVersion + 1;
             s.pending.reset();
         },
         12},
        {"acknowledged beyond local", [](CanvasState& s) { s.acknowledged_version = 4; }, 12},
        {"acknowledgement with a bad mutation id", [](CanvasState& s) { s.last_acknowledgement->mutation_id = "x"; }, 0},
        {"acknowledgement with an empty revision", [](CanvasState& s) { s.last_acknowledgement->revision = ""; }, 1},
        {"no pending but behind", [](CanvasState& s) { s.pending.reset(); }, 12},
        {"no pending and caught up",
         [](CanvasState& s) {
             s.pending.reset();
             s.acknowledged_version = 3;
         },
         -1},
        {"pending with a bad mutation id", [](CanvasState& s) { s.pending->mutation_id = "7D2E8F1A"; }, 0},
        {"pending snapshot tampered", [](CanvasState& s) { s.pending->snapshot.content_fingerprint = "00"; }, 12},
        {"pending of another account",
         [](CanvasState& s) { s.pending->account_id = "account_1b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c"; }, 12},
        {"pending of another canvas", [](CanvasState& s) { s.pending->canvas_id = "6e5d4c3b-2a1f-4e0d-9c8b-7a6f5e4d3c2b"; },
         12},
        {"pending snapshot of another project",
         [&](CanvasState& s) { s.pending->snapshot = testing::sample_snapshot(sample_description(other_project)); }, 12},
        {"pending on another base", [](CanvasState& s) { s.pending->base_revision.reset(); }, 12},
        {"pending version equals acknowledged", [](CanvasState& s) { s.pending->local_version = 2; }, 12},
        {"pending version beyond local", [](CanvasState& s) { s.pending->local_version = 4; }, 12},
        {"pending without any base",
         [](CanvasState& s) {
             // Both bases go together, since a pending mutation must name the record's own base.
             // The last acknowledgement stays, so its revision need not equal the base.
             s.base_revision.reset();
             s.pending->base_revision.reset();
         },
         -1},
        {"blocked stands with a pending mutation", [](CanvasState& s) { s.blocked = BlockedReason::Conflict; }, -1},
    };
    for (const Case& c : cases) {
        CanvasState state = testing::sample_state();
        c.change(state);
        EXPECT_EQ(verdict(validate_canvas_state(state, testing::kSampleAccount)), c.code) << c.name;
    }
}

TEST(OutboxRules, SameOptionalText) {
    EXPECT_TRUE(same_optional_text(std::nullopt, std::nullopt));
    EXPECT_TRUE(same_optional_text(std::string("a"), std::string("a")));
    // An empty text is a value and differs from an absent one.
    EXPECT_FALSE(same_optional_text(std::string(""), std::nullopt));
    EXPECT_FALSE(same_optional_text(std::string("a"), std::string("A")));
}

}  // namespace
}  // namespace pw
