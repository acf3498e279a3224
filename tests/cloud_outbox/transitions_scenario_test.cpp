// The shared scenario of outbox transitions (testdata/outbox/transitions.json), run
// against the native outbox through its commands. The browser outbox runs the same
// file; where the two differ the file says what the browser does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cloud/outbox/outbox_rules.h"
#include "cloud/outbox/testing/cloud_store_fixture.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::CloudStoreFixture;

// PLUMWEFT_SOURCE_DIR must be set, because getenv gives null without it and a path cannot be built
// from null. A file that does not parse fails the test here and goes on as an empty object.
Json scenario() {
    const std::filesystem::path root = std::getenv("PLUMWEFT_SOURCE_DIR");
    auto parsed = parse_json(testing::read_file_text(root / "testdata/outbox/transitions.json"));
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : Json::object();
}

// Drawn ids and their placeholders, both ways, in order of first appearance.
class Placeholders {
public:
    // The first sight of an id gives it the next number of its kind; later sights return that same
    // name whatever kind is passed. Two new ids of kind "copy" become "copy-1" and "copy-2", and
    // the first of kind "mutation" is "mutation-1", since each kind counts from zero.
    std::string name(const std::string& id, const std::string& kind) {
        if (auto found = to_name_.find(id); found != to_name_.end()) return found->second;
        const std::string name = kind + "-" + std::to_string(++counts_[kind]);
        to_name_[id] = name;
        to_id_[name] = id;
        return name;
    }
    // Gives no new names: an id without one comes back unchanged, so the file's fixed ids pass
    // through and an unexpected id shows in the comparison.
    std::string known(const std::string& id) const {
        auto found = to_name_.find(id);
        return found == to_name_.end() ? id : found->second;
    }
    bool has(const std::string& id) const { return to_name_.count(id) > 0; }
    // The way back, for the arguments of a step. A placeholder is found only if an earlier step's
    // records already named it; other text is taken as a literal id.
    std::string id(const std::string& text) const {
        auto found = to_id_.find(text);
        return found == to_id_.end() ? text : found->second;
    }

private:
    std::map<std::string, std::string> to_name_;
    std::map<std::string, std::string> to_id_;
    std::map<std::string, int> counts_;
};

// Translates between the file's compact form and what the outbox takes and answers. The
// placeholders live as long as the run, and their numbers depend on first appearance, so one run
// must see the records of the steps in order.
class ScenarioRun {
public:
    explicit ScenarioRun(Json file) : file_(std::move(file)) {
        // Ids written in the file are fixed, so normalise gives a "copy" name only to canvases
        // outside this list.
        for (const auto& [name, entry] : file_["projects"].items()) named_ids_.push_back(entry["project"]["id"]);
    }

    Json project(const std::string& name) const { return file_["projects"][name]["project"]; }

    Json workspace(const Json& compact) const {
        Json document = compact;
        document["projects"] = Json::array();
        for (const auto& name : compact["projects"]) document["projects"].push_back(project(name.get<std::string>()));
        return document;
    }

    // A snapshot as the name of its scenario project when it is that project with that
    // fingerprint and size; otherwise as it is, so that the difference shows.
    Json snapshot_name(const Json& snapshot) const {
        Json project = snapshot["project"];
        // The file's project carries the placeholder as its id, so the drawn id must be turned
        // back before the two can be equal.
        project["id"] = ids.known(project["id"].get<std::string>());
        for (const auto& [name, entry] : file_["projects"].items()) {
            if (entry["project"] != project) continue;
            // A null fingerprint marks a project whose id is drawn, for which no fixed value can
            // be written down. Its size is still compared.
            const bool fingerprint_ok =
                entry["contentFingerprint"].is_null() || entry["contentFingerprint"] == snapshot["contentFingerprint"];
            if (fingerprint_ok && entry["serializedBytes"] == snapshot["serializedBytes"]) return name;
        }
        return snapshot;
    }

    Json normalise(const Json& records) {
        std::vector<Json> rows(records.begin(), records.end());
        // New canvases are all named before any row is rewritten, because known() finds only names
        // already given. Sorting first makes the numbering independent of the order of the answer.
        std::sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) { return a["canvasId"] < b["canvasId"]; });
        for (const Json& row : rows) {
            const std::string id = row["canvasId"];
            if (std::find(named_ids_.begin(), named_ids_.end(), Json(id)) == named_ids_.end()) ids.name(id, "copy");
        }
        // Drawn ids sort differently from their placeholders, so the rows are put in the order of
        // the names. It is text order: "copy-10" would come before "copy-2".
        std::sort(rows.begin(), rows.end(), [this](const Json& a, const Json& b) {
            return ids.known(a["canvasId"]) < ids.known(b["canvasId"]);
        });
        Json out = Json::array();
        for (Json row : rows) {
            // The account is checked and then removed, as the file's records do not repeat it in
            // every row.
            EXPECT_EQ(row["accountId"], file_["account"]);
            row.erase("accountId");
            row["canvasId"] = ids.known(row["canvasId"]);
            row["localProjectId"] = ids.known(row["localProjectId"]);
            row["latest"] = snapshot_name(row["latest"]);
            if (!row["pending"].is_null()) {
                Json& pending = row["pending"];
                EXPECT_EQ(pending["accountId"], file_["account"]);
                pending.erase("accountId");
                pending["canvasId"] = ids.known(pending["canvasId"]);
                // A mutation is named when first seen here, so the same id in a later
                // acknowledgement gets the same name and the file can tie the two together.
                pending["mutationId"] = ids.name(pending["mutationId"], "mutation");
                pending["snapshot"] = snapshot_name(pending["snapshot"]);
            }
            if (!row["lastAcknowledgement"].is_null()) {
                Json& ack = row["lastAcknowledgement"];
                ack["mutationId"] = ids.name(ack["mutationId"], "mutation");
            }
            out.push_back(row);
        }
        return out;
    }

    Json call(CloudStoreFixture& f, const Json& step) const {
        const std::string action = step["do"];
        const std::string canvas = step.value("canvasId", "");
        if (action == "save") return f.save(workspace(step["workspace"]));
        if (action == "enable") return f.enable(canvas);
        if (action == "ack") return f.ack(canvas, ids.id(step["mutationId"]), step["revision"]);
        if (action == "block") return f.block(canvas, ids.id(step["mutationId"]), step["reason"]);
        if (action == "resume") return f.resume(canvas, step["reason"]);
        if (action == "markLive") return mark_live(f, step);
        // Only steps that name a project of the file get this far; its own id serves as the canvas
        // id.
        const Json described = project(step["project"]);
        if (action == "adopt") return f.adopt(described["id"], described, step["revision"]);
        if (action == "resolve") return f.resolve(described["id"], described, step["revision"]);
        ADD_FAILURE() << "unknown step " << action;
        return nullptr;
    }

    // The stored cloud workspace, with replace's project in place of its entry.
    Json mark_live(CloudStoreFixture& f, const Json& step) const {
        Json document = f.load()["workspace"];
        const Json& replace = step["document"]["replace"];
        // Entries are matched by id, so a null replace, or a project not in the stored workspace,
        // leaves the document as it was loaded.
        if (!replace.is_null()) {
            const Json swapped = project(replace.get<std::string>());
            for (Json& entry : document["projects"]) {
                if (entry["id"] == swapped["id"]) entry = swapped;
            }
        }
        // A null in the file becomes an empty optional, which is not the same as an empty id.
        std::optional<std::string> expected;
        if (!step["expectedMutation"].is_null()) expected = ids.id(step["expectedMutation"]);
        return f.mark_live(document, ids.id(step["canvasId"]), step["binding"], expected);
    }

    Json bindings(CloudStoreFixture& f) const {
        Json named = Json::object();
        // Kept in a variable because items() refers to the object it is called on, and a temporary
        // would be gone before the loop ran.
        const Json stored = f.live_bindings();
        for (const auto& [id, binding] : stored.items()) named[ids.known(id)] = binding;
        return named;
    }

    Placeholders ids;

private:
    Json file_;
    std::vector<Json> named_ids_;
};

// Only an object whose single field is "error" counts as a refusal. Every other answer gives null,
// which is what a step without a native error expects.
Json error_of(const Json& answer) {
    return answer.is_object() && answer.contains("error") && answer.size() == 1 ? answer["error"] : Json(nullptr);
}

TEST(OutboxTransitionsScenario, TheNativeOutboxWalksTheSharedScenario) {
    const Json file = scenario();
    ScenarioRun run(file);
    CloudStoreFixture f;
    Json expected = Json::array();
    Json expected_bindings = Json::object();
    int index = 0;
    for (const Json& step : file["steps"]) {
        ++index;
        SCOPED_TRACE("step " + std::to_string(index) + ": " + step["do"].get<std::string>());
        const Json answer = run.call(f, step);
        // An error entry without a "native" text belongs to the browser alone, so the step must
        // succeed here.
        const Json wanted_error = step.contains("error") ? step["error"].value("native", Json(nullptr)) : Json(nullptr);
        EXPECT_EQ(error_of(answer), wanted_error) << answer;
        // Expectations carry over: if step 3 lists records and step 4 does not, step 4 must still
        // show those of step 3. That is how a refused step is held to changing nothing.
        if (step.contains("records")) expected = step["records"];
        EXPECT_EQ(run.normalise(f.answer("cloud_outbox_list")), expected);
        if (step.contains("bindings")) expected_bindings = step["bindings"];
        // Has to follow normalise, which names the canvases that appear as keys here.
        EXPECT_EQ(run.bindings(f), expected_bindings);
        // In a save step the workspace is the input. In the others it is the expected result,
        // reduced to the active id and the project ids.
        if (step.contains("workspace") && step["do"] != "save") {
            const Json stored = f.load()["workspace"];
            Json projects = Json::array();
            for (const auto& project : stored["projects"]) projects.push_back(run.ids.known(project["id"]));
            EXPECT_EQ((Json{{"activeProjectId", run.ids.known(stored["activeProjectId"])}, {"projects", projects}}),
                      step["workspace"]);
        }
    }
}

TEST(OutboxTransitionsScenario, TheNativeOutboxDescribesEveryProjectOfTheScenarioAsTheBrowserDoes) {
    const Json file = scenario();
    for (const auto& [name, entry] : file["projects"].items()) {
        SCOPED_TRACE(name);
        Json project = entry["project"];
        // A drawn id is 36 characters long, whatever its placeholder.
        if (entry["contentFingerprint"].is_null()) project["id"] = "f6666666-6666-4666-8666-666666666666";
        auto snapshot = validate_cloud_description(project);
        ASSERT_TRUE(snapshot);
        // With the placeholder left in, the size would be too small: "copy-1" has 6 characters, 30
        // fewer than a drawn id.
        EXPECT_EQ(snapshot->serialized_bytes, entry["serializedBytes"].get<std::uint64_t>());
        if (!entry["contentFingerprint"].is_null()) {
            EXPECT_EQ(snapshot->content_fingerprint, entry["contentFingerprint"]);
        }
    }
}

}  // namespace
}  // namespace pw
