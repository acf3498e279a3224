// The service on a VFS that fails chosen writes and syncs: a desktop sign-in
// by e-mail code (spending the challenge, then one transaction that ends the
// device's previous session, revokes the sessions over the device limit and
// adds the new one) meets a failure at every write and every sync in turn.
// It answers success or the store's failure answer, and the database holds
// either none or all of the sign-in's session changes, never a part.

#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/random.h"
#include "core/testing/fault_vfs.h"
#include "service/auth.h"
#include "service/http_answer.h"
#include "service/server.h"
#include "support/temp_dir.h"

namespace pw::service {
namespace {

using pw::testing::FaultKind;
using pw::testing::FaultSpan;
using pw::testing::FaultVfs;

constexpr const char* kEmail = "ada@example.com";
const std::vector<std::string> kDevices = {
    "6f1c2a4e-8b0d-4e9a-9c3f-1a2b3c4d5e6f", "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d",
    "3c2b1a09-8f7e-4d6c-9b5a-493827160514", "9d8e7f60-5a4b-4c3d-8e2f-1a0b9c8d7e6f",
    "1b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d"};

// A service with one account signed in on five devices and a sign-in code
// sent; the sign-in under test comes again from the first device, with the
// device limit lowered to three.
struct SeededService {
    pw::testing::TempDir dir;
    std::unique_ptr<Store> store;
    ServiceClock clock;
    Mailbox mailbox{dir / "mailbox", system_random()};
    std::unique_ptr<ServiceContext> ctx;
    std::unique_ptr<WebUi> ui;
    std::unique_ptr<CloudServer> server;
    std::string account_id;
    std::vector<std::string> session_ids;  // in the order of kDevices
    std::string challenge;
    std::string code;

    SeededService() {
        FaultVfs::instance();
        store = std::move(Store::open(database(), FaultVfs::kName).value());
        ctx = std::make_unique<ServiceContext>(*store, clock, system_random(), mailbox);
        account_id = create_account(*ctx, kEmail, std::nullopt, "Ada").value().id;
        for (const std::string& device : kDevices) {
            session_ids.push_back(issue_session(*ctx, account_id, SessionKind::Desktop, device, "linux")->row.id);
            clock.set_offset_seconds(session_ids.size());  // a distinct last use for each
        }
        ctx->device_limit.store(3);
        challenge = issue_code(*ctx, kEmail, CodePurpose::SignIn, "127.0.0.1").value().challenge;
        code = mailbox.messages_to(kEmail).value().back().code;

        std::filesystem::create_directories(dir / "ui");
        pw::testing::write_file_text(dir / "ui" / "index.html", "<!doctype html>");
        ui = std::move(folder_web_ui(dir / "ui").value());
        auto tls = ensure_tls_files(dir.path());
        server = std::move(CloudServer::start(*ctx, *ui, tls.value(), ListenOptions{}, nullptr).value());
        ca_file = tls->ca_cert;
    }

    std::filesystem::path database() const { return dir / "cloud.sqlite3"; }

    // The native sign-in; its status and code, or its status alone on success.
    std::pair<int, std::string> sign_in() {
        httplib::SSLClient client("127.0.0.1", server->https_port());
        client.set_ca_cert_path(ca_file.c_str());
        client.enable_server_certificate_verification(true);
        const Json body = {{"challenge", challenge}, {"token", code}, {"deviceId", kDevices[0]}};
        auto res = client.Post("/api/cloud/v1/auth/native/otp/verify", {{"X-Plumweft-Client", "native-v1"}},
                               to_json_text(body), "application/json");
        if (!res) return {0, "no answer: " + httplib::to_string(res.error())};
        if (res->status == 200) return {200, ""};
        auto answer = parse_json(res->body);
        return {res->status, answer && answer->is_object() ? answer->value("code", std::string()) : res->body};
    }

    // Closes the service and its connection, as a restart would.
    void stop() {
        server.reset();
        ctx.reset();
        store.reset();
    }

    std::filesystem::path ca_file;
};

std::string short_device(const std::string& device) { return device.substr(0, 8); }

// What the sign-in's transaction touches, as one text: each seeded
// session's state and the devices of the account's active sessions.
std::string sessions_state(Store& store, const SeededService& seeded, std::int64_t now) {
    std::string state;
    for (const std::string& id : seeded.session_ids) {
        auto row = store.session_by_id(id);
        if (!row) return "read failed";
        state += !*row ? "gone" : (*row)->revoked_code ? *(*row)->revoked_code : "active";
        state += " ";
    }
    auto active = store.active_sessions(seeded.account_id, now, 100);
    if (!active) return "read failed";
    std::vector<std::string> devices;
    for (const SessionRow& row : *active) devices.push_back(short_device(row.device_id.value_or("none")));
    std::sort(devices.begin(), devices.end());
    for (const std::string& device : devices) state += "| " + device;
    return state;
}

std::string integrity(const std::filesystem::path& database) {
    auto db = sqlite_open(database, {});
    if (!db) return db.error().text;
    auto check = Statement::prepare(db->get(), "PRAGMA integrity_check");
    if (!check || !check->step().value_or(false)) return "check failed";
    return std::string(check->column_text(0));
}

std::int64_t calls_of(FaultKind kind) {
    FaultVfs& vfs = FaultVfs::instance();
    return kind == FaultKind::Write ? vfs.writes() : vfs.syncs();
}

// The state before and after a sign-in that met no failure.
struct CleanRun {
    std::string before, after;
    std::int64_t writes = 0, syncs = 0;
};

CleanRun clean_run() {
    CleanRun run;
    SeededService seeded;
    const std::int64_t now = seeded.clock.unix_seconds();
    run.before = sessions_state(*seeded.store, seeded, now);
    const std::int64_t writes = calls_of(FaultKind::Write), syncs = calls_of(FaultKind::Sync);
    EXPECT_EQ(seeded.sign_in().first, 200);
    run.writes = calls_of(FaultKind::Write) - writes;
    run.syncs = calls_of(FaultKind::Sync) - syncs;
    run.after = sessions_state(*seeded.store, seeded, now);
    return run;
}

class ServiceStoreFaults : public ::testing::TestWithParam<FaultKind> {};

TEST_P(ServiceStoreFaults, ASignInAnswersTheTruthAndLeavesNoHalfWrittenRow) {
    const FaultKind kind = GetParam();
    const CleanRun clean = clean_run();
    // The old device's session is gone, the two least recently used are
    // revoked, and the new session takes the first device's place.
    std::vector<std::string> active = {short_device(kDevices[0]), short_device(kDevices[3]),
                                       short_device(kDevices[4])};
    std::sort(active.begin(), active.end());
    ASSERT_EQ(clean.after, "gone session_device_limit session_device_limit active active | " + active[0] + "| " +
                               active[1] + "| " + active[2]);
    const std::int64_t calls = kind == FaultKind::Write ? clean.writes : clean.syncs;
    ASSERT_GT(calls, 0);
    const std::pair<int, std::string> store_failure{503, "store_failed"};

    FaultVfs& vfs = FaultVfs::instance();
    for (FaultSpan span : {FaultSpan::Once, FaultSpan::FromThenOn}) {
        for (std::int64_t nth = 1; nth <= calls; ++nth) {
            const std::string where = "call " + std::to_string(nth) + (span == FaultSpan::Once ? " once" : " on");
            SeededService seeded;
            const std::int64_t now = seeded.clock.unix_seconds();
            vfs.arm(kind, nth, span);
            const auto answer = seeded.sign_in();
            vfs.disarm();
            EXPECT_TRUE(vfs.fired()) << where;
            if (answer.first == 200) {
                EXPECT_EQ(sessions_state(*seeded.store, seeded, now), clean.after) << where;
            } else {
                EXPECT_EQ(answer, store_failure) << where;
            }

            seeded.stop();
            EXPECT_EQ(integrity(seeded.database()), "ok") << where;
            auto reopened = Store::open(seeded.database());
            ASSERT_TRUE(reopened) << where;
            const std::string stored = sessions_state(**reopened, seeded, now);
            if (answer.first == 200) {
                EXPECT_EQ(stored, clean.after) << where;
            } else {
                EXPECT_TRUE(stored == clean.before || stored == clean.after) << where << ": " << stored;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(WritesAndSyncs, ServiceStoreFaults, ::testing::Values(FaultKind::Write, FaultKind::Sync),
                         [](const ::testing::TestParamInfo<FaultKind>& param) {
                             return std::string(param.param == FaultKind::Write ? "Writes" : "Syncs");
                         });

}  // namespace
}  // namespace pw::service
