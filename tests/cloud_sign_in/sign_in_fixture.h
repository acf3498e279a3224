#pragma once
// The desktop program's sign-in against the real plumweft-cloud. One service
// per test program, its standard error kept in a file, reset before every
// test. The program side is what start-up builds: the cloud set-up over a
// temp data folder, with the credential-store double standing in for the
// Secret Service, and the dispatcher with the sign-in commands, called the
// way the bridge calls them from the main window.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "cloud/testing/fake_credential_store.h"
#include "cloud_contract/service_process.h"
#include "cloud_contract/web_client.h"
#include "commands/app_state.h"
#include "commands/dispatcher.h"
#include "commands/testing/dispatch_fixture.h"
#include "core/blocking_pool.h"
#include "core/json.h"
#include "core/result.h"
#include "support/file_fault_switch.h"
#include "support/temp_dir.h"
#include "assets/picture_versions.h"

namespace pw::testing {

inline constexpr std::string_view kProductName = "Plumweft";
inline constexpr std::string_view kApiPrefix = "/api/cloud/v1";
// Past the HTTP client's own 60 s limit, so a slow machine gives the
// command's answer rather than none.
inline constexpr std::chrono::seconds kAnswerBound{90};

// A main loop that runs what is posted as it arrives, on a thread of its
// own, as the window host's loop does while the program runs.
class RunningMainLoop final : public MainLoop {
public:
    RunningMainLoop();
    ~RunningMainLoop() override;  // what is still queued is dropped unrun
    void post(std::function<void()> work) override;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// The program as start-up builds it, as far as signing in goes.
class Program {
public:
    Program(const std::filesystem::path& data_folder, std::shared_ptr<FakeCredentialStore> credentials,
            const ServiceProcess& service, FileFault media_file_fault = {});
    // Cancels a browser sign-in a failed test left waiting, as the web UI
    // does after every failure, so the pool's shutdown is not held up.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // One call from the main window; the answer's JSON value or its error text.
    Result<Json> run(const std::string& command, const Json& args = Json::object());
    // A call left running (the browser finish waits for its callback); the
    // log lives as long as the call, whatever the test does meanwhile.
    std::shared_ptr<ReplyLog> start(const std::string& command, const Json& args = Json::object());
    static Result<Json> answer_of(const std::optional<BridgeReply>& reply);

    // The cloud context of the set-up, or its failure.
    const Result<std::shared_ptr<CloudContext>>& cloud() const { return app_->cloud_context; }
    std::filesystem::path session_file() const;
    int main_window_shown() const { return shown_.load(); }
    // Where downloaded pictures get their scaled versions made.
    PictureVersionQueue& picture_versions() { return *picture_versions_; }

private:
    RunningMainLoop main_loop_;
    BlockingPool pool_;
    std::shared_ptr<AppState> app_;
    std::atomic<int> shown_{0};
    std::shared_ptr<PictureVersionQueue> picture_versions_ = std::make_shared<PictureVersionQueue>(1);
    Dispatcher dispatcher_;
};

// What the browser met at the end of the sign-in page.
struct CallbackVisit {
    int page_status = 0;      // of the form post: 200, the page that hands over to the callback
    std::string location;     // where that page sends the browser
    int port = 0;             // of the loopback listener
    std::string target;       // path and query of the callback
    std::string response;     // the listener's whole answer
    int callback_status = 0;  // parsed from its status line
};

// Sends raw bytes to 127.0.0.1:port and reads until the peer closes.
std::string raw_exchange(int port, std::string_view request);
int status_of_response(std::string_view response);

class SignInSuite : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override { begin_again(); }
    void TearDown() override;
    // A reset service and a fresh program over a new, empty data folder.
    void begin_again();

    static ServiceProcess& service() { return *service_; }
    static const std::filesystem::path& service_data() { return service_data_; }
    // Everything the service wrote to its standard error so far.
    static std::string service_stderr();

    Json control(const std::string& method, const std::string& path, const Json& body = Json::object());
    std::string create_account(const std::string& email, const std::string& password);
    // The newest code the service mailed to the address ("" when none).
    std::string mailbox_code(const std::string& email);
    // The service's own sign-in route for another device of the account; the
    // credential response.
    Json sign_in_elsewhere(const std::string& email, const std::string& password, const std::string& device);

    Program& program() { return *program_; }
    // Drops the program and builds it again from the same data folder, with
    // the same credential store (which outlives a restart of the program).
    void restart_program();
    // The same, with the program's origin setting pointing at another service.
    void restart_program_with(const ServiceProcess& other);
    // A program of its own against another service, over another folder.
    std::unique_ptr<Program> program_for(const ServiceProcess& other, const std::filesystem::path& folder);

    // The session the program stored in its session file (null when signed out).
    Json stored_session();
    // The credential the double holds for the program's session, if any.
    std::optional<std::string> stored_credential(const std::string& account_id);
    std::size_t credentials_size() const { return credentials_->size(); }

    // The three flows, each ending in the AuthStatus the command answered
    // (a failed test when a step fails).
    Json sign_in_with_password(const std::string& email, const std::string& password);
    Json sign_in_with_code(const std::string& email);
    Json sign_in_with_browser(const std::string& email, const std::string& password, CallbackVisit* visit = nullptr,
                              const Json& start_args = Json::object());
    // Plays the browser: opens url, posts the password form, follows the
    // redirect to the loopback callback with the exact Host.
    CallbackVisit play_browser(const std::string& url, const std::string& email, const std::string& password);

    // Fails a step of the program's media file writes (cleared for each test).
    FileFaultSwitch& media_faults() { return media_faults_; }

protected:
    std::unique_ptr<TempDir> program_data_;
    std::shared_ptr<FakeCredentialStore> credentials_;
    std::unique_ptr<Program> program_;
    FileFaultSwitch media_faults_;

private:
    static std::unique_ptr<TempDir> suite_dir_;
    static std::filesystem::path service_data_;
    static std::filesystem::path service_stderr_;
    static std::unique_ptr<ServiceProcess> service_;
    static std::unique_ptr<WebClient> control_;
};

}  // namespace pw::testing
