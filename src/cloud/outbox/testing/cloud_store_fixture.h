/*
 * Drives the cloud outbox commands from a test as plain calls that return JSON. The fixture owns
 * what outlives a run: the folder, the random source, the options and the session state. Each run
 * borrows these to build a context and register the commands on a dispatcher. A helper such as
 * save() or ack() writes its arguments as JSON text, call() adds the session generation, and
 * answer() turns the reply into one Json value. Checks can also go around the commands, straight
 * to the SQLite file under the account folder.
 */
#pragma once
// The cloud-mode workspace commands and the canvas transitions on a real
// dispatcher over a real data folder, as a script of calls. restart() drops
// the context and dispatcher and builds them again over the same folder, as a
// new run of the program would; the random source counts, so ids repeat from
// run to run of the test.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cloud/outbox/cloud_workspace_commands.h"
#include "cloud/outbox/outbox_commands.h"
#include "cloud/outbox/outbox_error.h"
#include "cloud/outbox/outbox_json.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/json.h"
#include "core/sqlite_db.h"
#include "storage/workspace_commands.h"
#include "support/temp_dir.h"

namespace pw::testing {

class CountingRandom final : public RandomSource {
public:
    void fill(std::span<std::uint8_t> out) override {
        // The first byte is 1 * 37 + 11 = 48, the next 85. The counter runs on from one fill to
        // the next, so successive ids differ, but the cast keeps only the low eight bits and the
        // byte sequence starts over after 256 bytes.
        for (std::uint8_t& byte : out) byte = static_cast<std::uint8_t>(next_++ * 37 + 11);
    }

private:
    std::atomic<std::uint32_t> next_{1};
};

inline SessionState cloud_session(WorkspaceMode mode = WorkspaceMode::Cloud) {
    SessionState state;
    state.session = ContextFixture::session();
    state.generation = 1;
    state.mode = mode;
    return state;
}

inline std::string outbox_text(OutboxError code) { return std::string(outbox_error_text(code)); }

struct CloudStoreRun {
    // Declared before the dispatcher because that one is built from this context; members are
    // destroyed in reverse, so the context also outlives it.
    ContextFixture cloud;
    DispatchFixture dispatch;

    CloudStoreRun(SessionState state, const std::filesystem::path& data, const CloudStoreOptions& options)
        : cloud(std::move(state), data.string()), dispatch(app_state_for(cloud.context)) {
        add_workspace_commands(dispatch.dispatcher, cloud_workspace_work(options));
        add_outbox_commands(dispatch.dispatcher, options.open);
        add_cloud_transition_commands(dispatch.dispatcher, options);
    }
};

struct CloudStoreFixture {
    TempDir dir;
    // The options hold a pointer to this member, so the fixture must stay where it was built: a
    // copy would still point at the first one's source. It survives restart(), so a new run
    // continues the count instead of repeating earlier ids.
    CountingRandom random;
    CloudStoreOptions options;
    SessionState state;
    std::optional<CloudStoreRun> run;

    explicit CloudStoreFixture(SessionState initial = cloud_session(), OutboxOpenOptions open = {})
        : state(std::move(initial)) {
        options.open = std::move(open);
        options.random = &random;
        restart();
    }

    void restart() {
        run.reset();
        // The state is copied into the run. A test that changes it must restart for the context to
        // see the change, while call() sends the new generation at once.
        run.emplace(state, dir.path(), options);
    }

    // The arguments are JSON members without the enclosing braces, such as "canvasId":"c", or
    // empty for a command that takes none.
    BridgeReply call(const std::string& command, const std::string& arguments = "") {
        return run->dispatch.call(json_call(command, generation_body(state.generation, arguments)));
    }

    // The answer as JSON; a failure as {"error": text}.
    Json answer(const std::string& command, const std::string& arguments = "") {
        const BridgeReply reply = call(command, arguments);
        if (reply.kind != BridgeReply::Kind::JsonValue) return Json{{"error", reply.payload}};
        // Dereferenced unchecked, so a reply marked as JSON has to parse.
        return *parse_json(reply.payload);
    }

    Json save(const Json& workspace) { return answer("save_workspace", R"("workspace":)" + write(workspace)); }
    Json load() { return answer("load_workspace"); }
    Json get(const std::string& canvas) { return answer("cloud_outbox_get", R"("canvasId":")" + canvas + "\""); }
    Json enable(const std::string& canvas) {
        return answer("cloud_outbox_enable", R"("canvasId":")" + canvas + "\"");
    }
    Json ack(const std::string& canvas, const std::string& mutation, const std::string& revision) {
        // Canvas and mutation ids are pasted between quotes as they are, so they must need no
        // escaping. The revision goes through dump(), which adds its own quotes and escapes: rev-1
        // becomes "rev-1".
        return answer("cloud_outbox_ack", R"("canvasId":")" + canvas + R"(","mutationId":")" + mutation +
                                              R"(","revision":)" + Json(revision).dump());
    }
    Json block(const std::string& canvas, const std::string& mutation, const std::string& reason) {
        return answer("cloud_outbox_block",
                      R"("canvasId":")" + canvas + R"(","mutationId":")" + mutation + R"(","reason":")" + reason + "\"");
    }
    Json resume(const std::string& canvas, const std::string& reason) {
        return answer("cloud_outbox_resume", R"("canvasId":")" + canvas + R"(","reason":")" + reason + "\"");
    }
    Json adopt(const std::string& canvas, const Json& project, const std::string& revision) {
        return answer("cloud_outbox_adopt", R"("canvasId":")" + canvas + R"(","project":)" + write(project) +
                                                R"(,"revision":)" + Json(revision).dump());
    }
    Json resolve(const std::string& canvas, const Json& project, const std::string& revision,
                 const std::string& extra = "") {
        // The extra text is appended as it stands, so it has to begin with a comma when it adds a
        // member.
        return answer("cloud_outbox_resolve_conflict", R"("canvasId":")" + canvas + R"(","project":)" +
                                                           write(project) + R"(,"revision":)" + Json(revision).dump() +
                                                           extra);
    }

    Json mark_live(const Json& workspace, const std::string& canvas, const std::string& binding,
                   const std::optional<std::string>& expected_mutation) {
        // The expected mutation is always sent: nullopt becomes the JSON literal null, not an
        // absent member or the string "null".
        return answer("cloud_mark_live", R"("workspace":)" + write(workspace) + R"(,"canvasId":")" + canvas +
                                             R"(","revision":)" + Json(binding).dump() + R"(,"expectedMutation":)" +
                                             (expected_mutation ? Json(*expected_mutation) : Json(nullptr)).dump());
    }
    Json live_bindings() { return answer("cloud_live_bindings"); }

    std::filesystem::path account_folder() const { return dir.path() / "cloud-v1" / "production" / kTestAccount; }
    std::filesystem::path outbox_file() const { return account_folder() / "outbox-v1.sqlite3"; }

    void sql(const std::string& statements) const {
        auto db = sqlite_open(outbox_file(), {});
        // A failure ends the test program, so a test never goes on with rows that were not set up.
        if (!db || !sqlite_exec(db->get(), statements.c_str())) std::abort();
    }

    // The stored cloud copy's text, or "" when there is none.
    std::string stored_workspace() const {
        auto db = sqlite_open(outbox_file(), {});
        if (!db) std::abort();
        auto statement = Statement::prepare(db->get(), "SELECT workspace_json FROM cloud_workspace");
        // A missing table or a failed step also reads as "", the same as an empty table; only a
        // file that cannot be opened aborts.
        if (!statement || !statement->step().value_or(false)) return "";
        // Copied out because SQLite's column text lasts only as long as the statement, which ends
        // with this function.
        return std::string(statement->column_text(0));
    }

    static std::string write(const Json& value) { return write_outbox_json(value); }
};

}  // namespace pw::testing
