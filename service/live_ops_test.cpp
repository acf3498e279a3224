#include "service/live_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pw::service {
namespace {

Json load_testdata(const std::string& name) {
    const char* root = std::getenv("PLUMWEFT_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/testdata/live/" + name);
    std::stringstream text;
    text << file.rdbuf();
    auto parsed = parse_json(text.str());
    return parsed ? *parsed : Json();
}

Json load_apply_cases() { return load_testdata("apply.json"); }

// The cases the web UI runs too: both sides must reach the same canvas.
TEST(LiveOps, EveryApplyCaseGivesItsExpectedCanvas) {
    const Json table = load_apply_cases();
    ASSERT_TRUE(table.contains("cases")) << "testdata/live/apply.json unreadable";
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(apply_live_ops(c["project"], c["ops"]), c["expected"]);
    }
}

// The web UI's own apply cases hold for the room's port too.
TEST(LiveOps, TheWebUisApplyCasesGiveTheirResultsHere) {
    const Json vectors = load_testdata("ops.json");
    ASSERT_TRUE(vectors.contains("apply")) << "testdata/live/ops.json unreadable";
    for (const auto& c : vectors["apply"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        EXPECT_EQ(apply_live_ops(c["project"], c["ops"]), c["result"]);
    }
}

// The room answers 413 from the kept size without writing the canvas out,
// so it must equal the written length after every kind of operation.
TEST(LiveOps, TheKeptSizeIsTheLengthOfTheWrittenCanvasAfterEachOperation) {
    const Json table = load_apply_cases();
    for (const auto& c : table["cases"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        LiveCanvas canvas(c["project"]);
        EXPECT_EQ(canvas.serialized_bytes(), to_json_text(canvas.project()).size());
        for (const auto& op : c["ops"]) {
            canvas.apply(op);
            EXPECT_EQ(canvas.serialized_bytes(), to_json_text(canvas.project()).size()) << op.dump();
        }
    }
}

Json numbered_item(int n) {
    return {{"id", "i" + std::to_string(n)}, {"type", "shape"}, {"shape", "rectangle"}, {"x", n}, {"y", 0},
            {"width", 10}, {"height", 10}, {"createdAt", "2026-01-01T00:00:00.000Z"}, {"title", ""}};
}

// Removals leave empty slots that are packed away later; the index must
// still find every item where it is, and order must still move the right
// ones.
TEST(LiveOps, ManyRemovalsKeepTheIndexAndTheOrderRight) {
    Json items = Json::array();
    for (int n = 0; n < 300; ++n) items.push_back(numbered_item(n));
    LiveCanvas canvas(Json{{"id", "c"}, {"name", "n"}, {"items", items}});
    for (int n = 0; n < 300; n += 3) canvas.apply({{"type", "remove"}, {"id", "i" + std::to_string(n)}});
    canvas.apply({{"type", "order"}, {"ids", {"i299", "i1"}}});
    canvas.apply({{"type", "set"}, {"id", "i1"}, {"fields", {{"title", "moved"}}}});
    const Json project = canvas.project();
    ASSERT_EQ(project["items"].size(), 200u);
    EXPECT_EQ(project["items"].front()["id"], "i299");
    EXPECT_EQ(project["items"].back()["id"], "i1");
    EXPECT_EQ(project["items"].back()["title"], "moved");
    EXPECT_EQ(canvas.item_count(), 200u);
    EXPECT_EQ(canvas.item("i0"), nullptr);
    ASSERT_NE(canvas.item("i2"), nullptr);
    EXPECT_EQ((*canvas.item("i2"))["x"], 2);
    EXPECT_EQ(canvas.serialized_bytes(), to_json_text(project).size());
}

}  // namespace
}  // namespace pw::service
