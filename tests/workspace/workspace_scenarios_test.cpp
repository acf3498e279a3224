// The workspace commands through the real dispatcher on a real database in a
// temporary folder, driven by the scripts in scenarios.json. A script is a
// list of steps, each an object with one action:
//   call      a command with "args"; "answer" (JSON) or "error" (text) expected
//   restart   the program ends and starts again: store closed and reopened
//   advance   the clock moves on by that many seconds
//   sql       a statement with "bind" on a side connection (a disk's damage)
//   session   generation, mode ("local" or "cloud") of the session state
//   damage    garbage over the root page of that table, then a restart
//   expect    the stored state: "row", "updatedAt", "snapshots" (newest
//             first), "snapshotCount", "oldestSnapshot", "recoveryCopies"
//   repeat    "times" runs of "steps", "{i}" in their texts counting from 1
// A text "@X" stands for a valid document whose canvas is X, "@X/v5" for it
// with schemaVersion 5, "@X/v1" with 1, "@X/broken" for one that breaks a
// rule; "$assets" for the media folder.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "commands/testing/dispatch_fixture.h"
#include "storage/canonical_json.h"
#include "storage/local_store.h"
#include "storage/testing/damage.h"
#include "storage/testing/query.h"
#include "storage/testing/sample_workspace.h"
#include "storage/workspace_commands.h"
#include "support/temp_dir.h"

namespace pw {
namespace {

using testing::DispatchFixture;
using testing::TempDir;

Json load_scenarios() {
    std::ifstream in(PLUMWEFT_WORKSPACE_SCENARIOS);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = parse_json(text.str());
    if (!parsed) std::abort();
    return (*parsed)["scenarios"];
}

const Json& scenarios() {
    static const Json all = load_scenarios();
    return all;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The document a "@" text names, or nullopt for a plain text.
std::optional<Json> named_document(const std::string& text) {
    if (!text.starts_with("@")) return std::nullopt;
    const auto slash = text.find('/');
    const std::string name = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    Json document = testing::sample_workspace(name);
    const std::string variant = slash == std::string::npos ? "" : text.substr(slash + 1);
    if (variant == "v5") document["schemaVersion"] = 5;
    if (variant == "v1") document["schemaVersion"] = 1;
    if (variant == "broken") document["projects"][0]["viewport"]["zoom"] = 100;
    return document;
}

class Scenario {
public:
    Scenario() { start(); }

    void run(const Json& steps, const std::string& where, int i = 0) {
        for (std::size_t n = 0; n < steps.size(); ++n) {
            const std::string at = where + " step " + std::to_string(n + 1);
            if (steps[n].contains("repeat")) {
                for (int round = 1; round <= steps[n]["times"].get<int>(); ++round) {
                    run(steps[n]["repeat"], at + " round " + std::to_string(round), round);
                }
            } else {
                step(numbered(steps[n], i), at);
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

private:
    // The program's start: the store as start-up opens it, and the state
    // commands see (everything the store's text when it could not open).
    void start() {
        LocalStoreOptions options;
        options.clock = clock_;
        auto opened = open_store_at_start_up(dir_.path(), [](const auto&) -> Result<void> { return {}; }, options);
        if (opened.store) {
            fixture_ = std::make_unique<DispatchFixture>();
            fixture_->app->store = std::make_shared<PoisonableMutex<StoreSlot>>(StoreSlot(*opened.store));
            fixture_->app->media_folder = opened.media_folder;
        } else {
            fixture_ = std::make_unique<DispatchFixture>(testing::unavailable_app_state(opened.store.error().text));
        }
        add_workspace_commands(fixture_->dispatcher);
    }

    void stop() { fixture_.reset(); }

    static Json numbered(const Json& value, int i) {
        if (value.is_string()) return replace_all(value.get<std::string>(), "{i}", std::to_string(i));
        if (!value.is_structured()) return value;
        Json out = value;
        for (auto& element : out) element = numbered(element, i);
        return out;
    }

    // Documents and the media folder put in for their names.
    Json resolved(const Json& value) const {
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            if (text == "$assets") return (dir_ / "assets").string();
            if (auto document = named_document(text)) return *document;
            return value;
        }
        if (!value.is_structured()) return value;
        Json out = value;
        for (auto& element : out) element = resolved(element);
        return out;
    }

    // How a named document or a plain text lies in the database.
    static std::string stored_text(const std::string& text) {
        auto document = named_document(text);
        return document ? write_canonical_json(*document) : text;
    }

    std::vector<std::string> query(const char* sql) const {
        auto db = sqlite_open(dir_ / "brolt.sqlite3", {});
        if (!db) return {"open failed: " + db.error().text};
        return testing::column_texts(db->get(), sql);
    }

    void step(const Json& s, const std::string& where) {
        SCOPED_TRACE(where + ": " + to_json_text(s));
        if (s.contains("call")) return call(s);
        if (s.contains("restart")) {
            stop();
            return start();
        }
        if (s.contains("advance")) return clock_->advance_seconds(s["advance"].get<std::int64_t>());
        if (s.contains("sql")) return side_sql(s);
        if (s.contains("session")) return edit_session(s["session"]);
        if (s.contains("damage")) {
            stop();
            testing::damage_table_root(dir_ / "brolt.sqlite3", s["damage"].get<std::string>());
            return start();
        }
        if (s.contains("expect")) return expect(s["expect"]);
        FAIL() << "unknown step";
    }

    void call(const Json& s) {
        const std::string command = s["call"].get<std::string>();
        const Json args = s.contains("args") ? resolved(s["args"]) : Json::object();
        const BridgeReply reply = fixture_->call(testing::json_call(command, write_canonical_json(args)));
        if (s.contains("error")) {
            EXPECT_EQ(reply, testing::error_reply(s["error"].get<std::string>()));
            return;
        }
        ASSERT_EQ(reply.kind, BridgeReply::Kind::JsonValue) << reply.payload;
        auto answer = parse_json(reply.payload);
        ASSERT_TRUE(answer) << reply.payload;
        EXPECT_EQ(*answer, resolved(s["answer"])) << reply.payload;
    }

    void side_sql(const Json& s) {
        auto db = sqlite_open(dir_ / "brolt.sqlite3", {});
        ASSERT_TRUE(db) << db.error().text;
        auto statement = Statement::prepare(db->get(), s["sql"].get<std::string>());
        ASSERT_TRUE(statement) << statement.error().text;
        int index = 1;
        for (const Json& value : s.value("bind", Json::array())) {
            ASSERT_TRUE(statement->bind(index++, stored_text(value.get<std::string>())));
        }
        auto done = statement->step();
        ASSERT_TRUE(done) << done.error().text;
    }

    void edit_session(const Json& change) {
        fixture_->cloud.edit([&](SessionState& state) {
            if (change.contains("generation")) state.generation = change["generation"].get<std::uint64_t>();
            if (change.value("mode", "") == "cloud") {
                state.mode = WorkspaceMode::Cloud;
                state.session = testing::ContextFixture::session();
            } else if (change.value("mode", "") == "local") {
                state.mode = WorkspaceMode::Local;
            }
        });
    }

    void expect(const Json& e) {
        if (e.contains("row")) {
            EXPECT_EQ(query("SELECT data FROM workspace"), std::vector<std::string>{stored_text(e["row"].get<std::string>())});
        }
        if (e.contains("updatedAt")) {
            EXPECT_EQ(query("SELECT updated_at FROM workspace"), std::vector<std::string>{e["updatedAt"].get<std::string>()});
        }
        if (e.contains("snapshots")) {
            std::vector<std::string> expected;
            for (const Json& text : e["snapshots"]) expected.push_back(stored_text(text.get<std::string>()));
            EXPECT_EQ(query("SELECT data FROM snapshots ORDER BY id DESC"), expected);
        }
        if (e.contains("snapshotCount")) {
            EXPECT_EQ(query("SELECT count(*) FROM snapshots"),
                      std::vector<std::string>{std::to_string(e["snapshotCount"].get<int>())});
        }
        if (e.contains("oldestSnapshot")) {
            EXPECT_EQ(query("SELECT data FROM snapshots ORDER BY id LIMIT 1"),
                      std::vector<std::string>{stored_text(e["oldestSnapshot"].get<std::string>())});
        }
        if (e.contains("recoveryCopies")) {
            std::map<std::string, std::string> copies;
            for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("recovered-original-")) copies[name] = testing::read_file_text(entry.path());
            }
            std::map<std::string, std::string> expected;
            for (const auto& [name, text] : e["recoveryCopies"].items()) expected[name] = stored_text(text.get<std::string>());
            EXPECT_EQ(copies, expected);
        }
    }

    TempDir dir_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1'769'846'709);  // 2026-01-31T08:05:09Z
    std::unique_ptr<DispatchFixture> fixture_;
};

class WorkspaceScenario : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WorkspaceScenario, Runs) {
    const Json& scenario = scenarios()[GetParam()];
    Scenario run;
    run.run(scenario["steps"], scenario["name"].get<std::string>());
}

std::string scenario_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (char c : scenarios()[info.param]["name"].get<std::string>()) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scripts, WorkspaceScenario, ::testing::Range<std::size_t>(0, scenarios().size()),
                         scenario_name);

}  // namespace
}  // namespace pw
