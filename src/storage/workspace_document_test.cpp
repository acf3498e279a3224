/*
 * Checks the workspace rules through their separate ways in: stored text, a document in memory, a
 * parsed tape, one project and one field. The table tests load shared cases; two of them build
 * each row on the table's base document and compare the outcome with the row's native text or with
 * a second reader. The other tests pin details such as the version raised on reading, byte limits
 * and number bounds. Failures are told apart by their message text, so a refusal for the wrong
 * reason fails too.
 */
#include "storage/workspace_document.h"

#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include <simdjson.h>

#include "core/json_document.h"
#include "storage/canonical_json.h"
#include "storage/testing/mixed_workspace.h"
#include "storage/workspace_cases.h"

namespace pw {
namespace {

// Stored text goes through the reader, where parse faults can occur and version 1 is raised; a
// case without it is validated as a document, where version 1 is refused. Success becomes "ok", so
// both outcomes compare as one string.
std::string verdict_of(const testing::WorkspaceCase& c) {
    if (c.stored_text) {
        auto parsed = parse_workspace_text(*c.stored_text);
        return parsed ? "ok" : parsed.error().text;
    }
    auto checked = validate_workspace(c.document);
    return checked ? "ok" : checked.error().text;
}

TEST(WorkspaceCases, NativeRulesGiveTheMessageOfEveryCase) {
    auto table = testing::load_workspace_table();
    ASSERT_TRUE(table) << table.error().text;
    const Json& base = table->at("base");
    // With no cases the loop below would check nothing and the test would still pass.
    ASSERT_FALSE(table->at("cases").empty());
    for (const auto& row : table->at("cases")) {
        auto built = testing::build_workspace_case(base, row);
        ASSERT_TRUE(built) << built.error().text;
        const std::string verdict = verdict_of(*built);
        EXPECT_TRUE(testing::matches_expectation(built->native, verdict))
            << built->name << "\n  expected: " << built->native << "\n  actual:   " << verdict;
    }
}

// Every message the rules can give has a case in the table, so the web
// suite (which runs the same table) sees every failure mode too.
TEST(WorkspaceCases, EveryMessageOfTheRulesHasACase) {
    namespace m = workspace_message;
    // Each of these must be the whole native text of some row. The list is kept by hand: a message
    // constant added to the rules goes unnoticed until it is entered here.
    const std::string_view fixed[] = {
        m::kTooLarge,          m::kUnsupportedVersion, m::kNoProjects,        m::kProjectCount,
        m::kNoActiveProject,   m::kDuplicateProjectId, m::kEmptyProjectNameOrId, m::kNoViewport,
        m::kZoomOutOfRange,    m::kNoItems,            m::kTooManyItems,      m::kBadItemId,
        m::kBadItemType,       m::kBadItemSize,        m::kBadGroupId,        m::kBadShape,
        m::kBadPoints,         m::kBadColor,           m::kBadOpacity,        m::kBadArrow,
        m::kBadStyleNumber,    m::kBadTextStyle,       m::kBadContent,        m::kUnsafeAssetId,
        m::kBadUrl,            m::kTooManyRuns,        m::kBadFormatting,     m::kRunsTooLong,
        m::kRunsMismatch,
    };
    const std::string_view prefixes[] = {m::kUnreadablePrefix, "数据缺少文字字段 ", "数据缺少数值字段 "};
    const std::pair<std::string_view, std::string_view> templates[] = {{"字段 ", " 太长"}, {"字段 ", " 超出范围"}};

    auto table = testing::load_workspace_table();
    ASSERT_TRUE(table) << table.error().text;
    std::set<std::string> natives;
    for (const auto& row : table->at("cases")) {
        natives.insert(row.at("native").get<std::string>());
    }
    for (const auto message : fixed) {
        EXPECT_TRUE(natives.contains(std::string(message))) << message;
    }
    const auto any_with = [&](std::string_view head, std::string_view tail) {
        return std::any_of(natives.begin(), natives.end(), [&](const std::string& n) {
            // The strict size check demands at least one byte between head and tail and stops them
            // from overlapping. "字段 太长" starts with "字段 " and ends with " 太长" by sharing one
            // space, but its 13 bytes are fewer than the 7 + 7 of the two parts, so it does not
            // count.
            return n.size() > head.size() + tail.size() && n.starts_with(head) && n.ends_with(tail);
        });
    };
    for (const auto prefix : prefixes) {
        EXPECT_TRUE(any_with(prefix, "")) << prefix;
    }
    for (const auto& [head, tail] : templates) {
        EXPECT_TRUE(any_with(head, tail)) << head << "{key}" << tail;
    }
}

// One active project with no items and empty timestamps, which the project rules accept. The
// version is spliced in as a bare number, and value() relies on the literal staying well-formed
// JSON.
Json minimal_workspace(int version) {
    return parse_json(R"({"schemaVersion":)" + std::to_string(version) + R"(,"activeProjectId":"p","projects":[
        {"id":"p","name":"n","createdAt":"","updatedAt":"","viewport":{"x":0,"y":0,"zoom":1},"items":[]}]})")
        .value();
}

// The backup listing counts canvases without building the document; its
// verdict on every case of the table must be the full reader's.
TEST(WorkspaceCases, CountingCanvasesJudgesEveryTextAsTheFullReaderDoes) {
    auto table = testing::load_workspace_table();
    ASSERT_TRUE(table) << table.error().text;
    for (const auto& row : table->at("cases")) {
        auto built = testing::build_workspace_case(table->at("base"), row);
        ASSERT_TRUE(built) << built.error().text;
        // Both readers take text, so a case given as a document is first written in its stored
        // form.
        const std::string text = built->stored_text ? *built->stored_text : write_canonical_json(built->document);
        const auto full = parse_workspace_text(text);
        const auto counted = count_workspace_canvases(text);
        // Has to stop the test on a mismatch: the branches below take the value or the error of
        // counted by looking at full alone.
        ASSERT_EQ(full.has_value(), counted.has_value()) << built->name;
        if (full) {
            EXPECT_EQ(*counted, full->at("projects").size()) << built->name;
        } else {
            EXPECT_EQ(counted.error().text, full.error().text) << built->name;
        }
    }
}

TEST(ParseWorkspaceText, RaisesVersionOneToTheIntegerTwoAndKeepsTheRest) {
    Json document = minimal_workspace(1);
    document["projects"][0]["extra"] = Json{{"keep", nullptr}};
    auto parsed = parse_workspace_text(write_canonical_json(document));
    ASSERT_TRUE(parsed) << parsed.error().text;
    // The type is tested apart from the value because a floating 2.0 would also compare equal to
    // 2.
    EXPECT_TRUE(parsed->at("schemaVersion").is_number_integer());
    EXPECT_EQ(parsed->at("schemaVersion"), 2);
    EXPECT_EQ(parsed->at("projects")[0].at("extra"), (Json{{"keep", nullptr}}));
    // Only the reader raises it: the same value checked directly is refused.
    EXPECT_EQ(validate_workspace(document).error().text, workspace_message::kUnsupportedVersion);
}

TEST(ParseWorkspaceText, ParseFaultsCarryTheReadersDescription) {
    auto parsed = parse_workspace_text(R"({"a":)");
    ASSERT_FALSE(parsed);
    const std::string& text = parsed.error().text;
    ASSERT_TRUE(text.starts_with(workspace_message::kUnreadablePrefix)) << text;
    // Strictly longer, so some description must follow the prefix; the next check keeps the
    // general phrase "invalid JSON" out of it.
    EXPECT_GT(text.size(), workspace_message::kUnreadablePrefix.size());
    EXPECT_EQ(text.find("invalid JSON"), std::string::npos) << text;
}

// A large call argument has its stored form written beside the rules: the
// text and count must be the ones a stored text gets, and a broken rule at
// the very end must still refuse it with its own message.
TEST(CheckWorkspaceValue, ALargeArgumentGetsTheStoredFormAndTheVerdictOfTheRules) {
    const std::string text = testing::mixed_workspace_text(900'000);
    ASSERT_GT(text.size(), 600'000u);
    const auto tape = JsonDocument::parse(text);
    ASSERT_TRUE(tape);
    const auto checked = check_workspace_value(tape.value()->root(), text.size());
    const auto expected = read_workspace_text(text);
    ASSERT_TRUE(checked) << checked.error().text;
    ASSERT_TRUE(expected) << expected.error().text;
    EXPECT_EQ(checked->text, expected->text);
    EXPECT_EQ(checked->project_count, expected->project_count);

    Json broken = parse_json(text).value();
    // Breaking only the last item of the last project catches a checker that stops early or
    // answers with the text written so far.
    broken["projects"].back()["items"].back()["width"] = 0;
    const std::string broken_text = write_canonical_json(broken);
    const auto broken_tape = JsonDocument::parse(broken_text);
    ASSERT_TRUE(broken_tape);
    const auto refused = check_workspace_value(broken_tape.value()->root(), broken_text.size());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, workspace_message::kBadItemSize);
}

TEST(CanvasFormatVersion, NeverFailsOnArbitraryJson) {
    struct Case {
        const char* json;
        int version;
    };
    // The answer starts at 2; an audio item raises it to 3 and a shape item whose shape is "path"
    // to 4, and the highest over all projects wins in either order. Audio in the first project and
    // a path in the second therefore give 4. Values of the wrong type are passed over, "path" on a
    // text item does not count, and items nested inside an item are not searched.
    const Case cases[] = {
        {"null", 2},
        {"[]", 2},
        {R"({"projects":5})", 2},
        {R"({"projects":[5,null,{"items":"x"},{"items":{"type":"audio"}}]})", 2},
        {R"({"projects":[{"items":[1,[],{"type":5},{"type":"audio"}]}]})", 3},
        {R"({"projects":[{"items":[{"type":"audio"}]},{"items":[{"type":"shape","shape":"path"}]}]})", 4},
        {R"({"projects":[{"items":[{"type":"shape","shape":"path"},{"type":"audio"}]}]})", 4},
        {R"({"projects":[{"items":[{"type":"text","shape":"path"},{"type":"shape","shape":"rectangle"}]}]})", 2},
        {R"({"projects":[{"items":[{"type":"shape","shape":["path"]}]}]})", 2},
        {R"({"projects":[{"items":[{"type":"shape","items":[{"type":"audio"}]}]}]})", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(canvas_format_version(parse_json(c.json).value()), c.version) << c.json;
    }
}

TEST(FieldReaders, TextAndNumberRules) {
    const Json object = parse_json(R"({"t":"中a","n":null,"i":7,"u":18446744073709551615,"f":-2.5,"s":"3"})").value();
    // The limit is inclusive and counts UTF-8 bytes: 中 takes 3 and a takes 1, so these two
    // characters fit a limit of 4 and fail at 3.
    EXPECT_EQ(read_text_field(object, "t", 4).value(), "中a");
    EXPECT_EQ(read_text_field(object, "t", 3).error().text, "字段 t 太长");
    // A null, an absent key and a container that is not an object all answer as a missing field.
    EXPECT_EQ(read_text_field(object, "n", 10).error().text, "数据缺少文字字段 n");
    EXPECT_EQ(read_text_field(object, "missing", 10).error().text, "数据缺少文字字段 missing");
    EXPECT_EQ(read_text_field(Json::array(), "t", 10).error().text, "数据缺少文字字段 t");
    EXPECT_EQ(read_number_field(object, "i").value(), 7.0);
    EXPECT_EQ(read_number_field(object, "f").value(), -2.5);
    // The largest unsigned 64-bit value is still a number, so it is refused for its range; the
    // string "3" below is not converted and counts as missing.
    EXPECT_EQ(read_number_field(object, "u").error().text, "字段 u 超出范围");
    EXPECT_EQ(read_number_field(object, "s").error().text, "数据缺少数值字段 s");
    EXPECT_EQ(read_number_field(object, "n").error().text, "数据缺少数值字段 n");
    // Values built in memory can hold what no JSON text can.
    for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             std::nextafter(1e9, 2e9)}) {
        // The finite value in this list is the first double above 1e9, so the limit admits nothing
        // past 1e9; not-a-number and infinity get the same range message.
        EXPECT_EQ(read_number_field(Json{{"v", bad}}, "v").error().text, "字段 v 超出范围") << bad;
    }
    EXPECT_EQ(read_number_field(Json{{"v", -1e9}}, "v").value(), -1e9);
}

TEST(ValidateProject, ChecksOneCanvasOnItsOwn) {
    Json project = minimal_workspace(2)["projects"][0];
    EXPECT_TRUE(validate_project(project));
    project["items"].push_back(Json{{"id", "a"}, {"type", "audio"}, {"title", ""}, {"createdAt", ""},
                                    {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}, {"assetId", "a.mp3"}});
    EXPECT_TRUE(validate_project(project));  // no version rule for a single canvas
    project["items"][0]["height"] = 0;
    EXPECT_EQ(validate_project(project).error().text, workspace_message::kBadItemSize);
    // A project that is not an object is refused as lacking its id, not by a type message of its
    // own.
    EXPECT_EQ(validate_project(Json("p")).error().text, "数据缺少文字字段 id");
}

}  // namespace
}  // namespace pw
