/*
 * Runs the program's cloud commands inside the test process against a real service process, with a
 * plain web client playing the browser. The service starts once per suite and is reset by
 * begin_again, which also makes a new program, data folder and credential store; a restart keeps
 * the folder and the store. A command goes through the dispatcher, its reply lands in a ReplyLog,
 * and answer_of turns that into a result. A program is destroyed before its folder goes or another
 * opens it.
 */
#include "cloud_sign_in/sign_in_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "cloud/asset_commands.h"
#include "cloud/browser_sign_in_commands.h"
#include "cloud/cloud_setup.h"
#include "cloud/identifiers.h"
#include "cloud/cloud_api_commands.h"
#include "cloud/session_commands.h"
#include "core/unique_fd.h"

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<AppState> program_state(const fs::path& data_folder, std::shared_ptr<FakeCredentialStore> credentials,
                                        const ServiceProcess& service, FileFault media_file_fault) {
    CloudSetupServices services;
    services.media_file_fault = std::move(media_file_fault);
    services.credentials = std::move(credentials);
    services.endpoint.origin = service.origin();
    services.endpoint.extra_ca_file = service.ca_file();
    CloudContexts contexts = setup_cloud_contexts(data_folder, services);
    // A failed setup still gives a usable state that carries the error text, so a test can read
    // the reason from cloud() instead of the constructor failing.
    if (!contexts.cloud) return unavailable_app_state(contexts.cloud.error().text);
    auto app = app_state_for(*contexts.cloud);
    app->data_context = std::move(contexts.data);
    return app;
}

// fd 2 pointed at a file while it lives; a child forked meanwhile keeps it.
class StderrToFile {
public:
    // The file is opened close-on-exec, but the copy that dup2 puts on fd 2 does not inherit that
    // flag, so a started child goes on writing there after this object is gone.
    explicit StderrToFile(const fs::path& file)
        : saved_(::dup(STDERR_FILENO)), file_(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {
        ::dup2(file_.get(), STDERR_FILENO);
    }
    ~StderrToFile() { ::dup2(saved_.get(), STDERR_FILENO); }

private:
    UniqueFd saved_;
    UniqueFd file_;
};

}  // namespace

// Runs posted work on one thread, one piece at a time and in the order it was posted.
RunningMainLoop::RunningMainLoop()
    : thread_([this] {
          std::unique_lock lock(mutex_);
          for (;;) {
              wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
              // Stopping comes before the queue: work still waiting at that moment is dropped, not
              // run.
              if (stopping_) return;
              // The work is moved out and the lock released before it runs, so it may post more
              // work itself without blocking on the mutex.
              std::function<void()> work = std::move(queue_.front());
              queue_.pop_front();
              lock.unlock();
              work();
              lock.lock();
          }
      }) {}

RunningMainLoop::~RunningMainLoop() {
    {
        // The flag is set under the mutex so that the thread cannot test it, miss the change and
        // then sleep through the wake-up. The join below waits for work in progress, so the loop
        // must not be destroyed from its own thread.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RunningMainLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_all();
}

Program::Program(const fs::path& data_folder, std::shared_ptr<FakeCredentialStore> credentials,
                 const ServiceProcess& service, FileFault media_file_fault)
    : app_(program_state(data_folder, std::move(credentials), service, std::move(media_file_fault))),
      dispatcher_(app_, pool_, main_loop_) {
    add_session_commands(dispatcher_);
    add_cloud_api_commands(dispatcher_);
    add_asset_commands(dispatcher_, AssetCommandOptions{picture_versions_});
    // Instead of showing a window the callback counts its calls. It holds this pointer, so the
    // program must stay where it was built.
    add_browser_sign_in_commands(dispatcher_, BrowserSignInServices{[this] { ++shown_; }, std::string(kProductName)});
}

// Cancels a browser sign-in that may still be open and waits for the answer before the members go.
// The result does not matter, as there may be none to cancel.
Program::~Program() {
    (void)run("cloud_auth_browser_cancel");
}

// An error of the command keeps its own text. Failures of the exchange itself, such as no reply in
// time or a reply that is not JSON, get text in angle brackets to set them apart.
Result<Json> Program::answer_of(const std::optional<BridgeReply>& reply) {
    if (!reply) return fail("<no answer>");
    if (reply->kind == BridgeReply::Kind::Error) return fail(reply->payload);
    if (reply->kind != BridgeReply::Kind::JsonValue) return fail("<bytes answer>");
    auto value = parse_json(reply->payload);
    if (!value) return fail("<answer is not JSON: " + reply->payload + ">");
    return *value;
}

// Returns at once, which a test needs when it must act while the command is still waiting. The
// reply callback shares ownership of the log, so a late reply has a place to go even if the caller
// has given up.
std::shared_ptr<ReplyLog> Program::start(const std::string& command, const Json& args) {
    auto log = std::make_shared<ReplyLog>();
    dispatcher_.handle(json_call(command, to_json_text(args), std::string(kMainWindowLabel)),
                       [log](BridgeReply reply) { log->responder()(std::move(reply)); });
    return log;
}

Result<Json> Program::run(const std::string& command, const Json& args) {
    return answer_of(start(command, args)->wait(kAnswerBound));
}

fs::path Program::session_file() const {
    return cloud() ? (*cloud())->session_file() : fs::path();
}

std::string raw_exchange(int port, std::string_view request) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Sending and each receive give up after ten seconds, so a silent peer cannot hang the test.
    timeval timeout{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection or send gives empty text, which status_of_response reads as 0.
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    if (write_all(fd.get(), request) != 0) return {};
    std::string response;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        // The end of the response is the peer closing the connection; an error or a timeout also
        // ends it, with whatever arrived until then.
        if (got <= 0) return response;
        response.append(buffer, std::size_t(got));
    }
}

// "HTTP/1.1 200 OK" gives 200, and a first line of another form gives 0. The line is copied into a
// named string because the match keeps iterators into it.
int status_of_response(std::string_view response) {
    static const std::regex status_line("HTTP/1\\.1 ([0-9]{3}) .*");
    const std::string first(response.substr(0, response.find("\r\n")));
    std::smatch match;
    return std::regex_match(first, match, status_line) ? std::stoi(match[1]) : 0;
}

std::unique_ptr<TempDir> SignInSuite::suite_dir_;
fs::path SignInSuite::service_data_;
fs::path SignInSuite::service_stderr_;
std::unique_ptr<ServiceProcess> SignInSuite::service_;
std::unique_ptr<WebClient> SignInSuite::control_;

void SignInSuite::SetUpTestSuite() {
    suite_dir_ = std::make_unique<TempDir>();
    service_data_ = suite_dir_->path() / "service";
    service_stderr_ = suite_dir_->path() / "service.stderr";
    {
        // The redirection lasts only while the service is started: the child keeps the file, and
        // this process gets its own standard error back.
        StderrToFile capture(service_stderr_);
        service_ = std::make_unique<ServiceProcess>(service_data_);
    }
    control_ = std::make_unique<WebClient>(service_->origin(), service_->ca_file().string());
}

void SignInSuite::TearDownTestSuite() {
    control_.reset();
    // The service is stopped before its error file is read, so the text is complete. The folder
    // holding both goes last.
    EXPECT_EQ(service_->stop(), 0) << "the service did not stop cleanly";
    service_.reset();
    const std::string errors = read_file_text(service_stderr_);
    if (!errors.empty()) std::fprintf(stderr, "plumweft-cloud wrote:\n%s\n", errors.c_str());
    suite_dir_.reset();
}

std::string SignInSuite::service_stderr() { return read_file_text(service_stderr_); }

void SignInSuite::begin_again() {
    // The old program goes first, so it is no longer running while the service is reset and its
    // folder replaced.
    program_.reset();
    control("POST", "/__test/reset");
    program_data_ = std::make_unique<TempDir>();
    credentials_ = std::make_shared<FakeCredentialStore>();
    media_faults_.clear();
    program_ = std::make_unique<Program>(program_data_->path(), credentials_, *service_, media_faults_.hook());
    ASSERT_TRUE(program_->cloud()) << program_->cloud().error().text;
}

void SignInSuite::TearDown() {
    program_.reset();
    program_data_.reset();
}

void SignInSuite::restart_program() { restart_program_with(*service_); }

void SignInSuite::restart_program_with(const ServiceProcess& other) {
    // Assigning the new program alone would build it while the old one still had the folder open,
    // so the old one is released first.
    program_.reset();
    program_ = std::make_unique<Program>(program_data_->path(), credentials_, other, media_faults_.hook());
    ASSERT_TRUE(program_->cloud()) << program_->cloud().error().text;
}

// A second program beside the suite's own: it shares the credential store but has its own folder,
// and no media faults are passed to it.
std::unique_ptr<Program> SignInSuite::program_for(const ServiceProcess& other, const fs::path& folder) {
    return std::make_unique<Program>(folder, credentials_, other);
}

Json SignInSuite::control(const std::string& method, const std::string& path, const Json& body) {
    // The full name is needed, because inside the class control means this method.
    return pw::testing::control(*control_, method, path, body);
}

std::string SignInSuite::create_account(const std::string& email, const std::string& password) {
    const Json made = control("POST", "/__test/accounts", {{"email", email}, {"password", password}});
    return made.value("accountId", "");
}

// Takes the last message listed, or gives empty text if there is none. The address goes into the
// query unescaped, so it must not contain characters such as "&" or "+".
std::string SignInSuite::mailbox_code(const std::string& email) {
    const Json mail = control("GET", "/__test/mailbox?email=" + email);
    if (!mail.contains("messages") || !mail["messages"].is_array() || mail["messages"].empty()) return "";
    return mail["messages"].back().value("code", "");
}

// Logs in at the service without the program, whose session and stored credential stay untouched.
Json SignInSuite::sign_in_elsewhere(const std::string& email, const std::string& password, const std::string& device) {
    const WebAnswer answer =
        control_->json("POST", std::string(kApiPrefix) + "/auth/native/password/login",
                       {{"email", email}, {"password", password}, {"deviceId", device}},
                       {"X-Plumweft-Client: native-v1"});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json().value_or(Json::object());
}

Json SignInSuite::stored_session() {
    auto parsed = parse_json(read_file_text(program_->session_file()));
    // An unreadable file gives a text instead of an object, so it equals no expected session.
    return parsed ? *parsed : Json("<session file unreadable>");
}

std::optional<std::string> SignInSuite::stored_credential(const std::string& account_id) {
    auto account = check_account_id(account_id);
    if (!account || !program_->cloud()) return std::nullopt;
    // The entry name joins the account with the program's device id, so a credential is found only
    // for the device that signed in.
    return credentials_->secret_of(credential_entry_name(*account, (*program_->cloud())->device_id()));
}

Json SignInSuite::sign_in_with_password(const std::string& email, const std::string& password) {
    auto status = program_->run("cloud_auth_password", {{"email", email}, {"password", password}});
    EXPECT_TRUE(status) << status.error().text;
    return status ? *status : Json();
}

Json SignInSuite::sign_in_with_code(const std::string& email) {
    auto challenge = program_->run("cloud_auth_request", {{"email", email}});
    EXPECT_TRUE(challenge) << challenge.error().text;
    if (!challenge) return Json();
    // The code can be read only after the request above has mailed it, and it must be sent back
    // with the challenge of that same request.
    const std::string code = mailbox_code(email);
    EXPECT_FALSE(code.empty()) << "no code was mailed to " << email;
    auto status = program_->run("cloud_auth_verify", {{"challenge", (*challenge)["challenge"]}, {"token", code}});
    EXPECT_TRUE(status) << status.error().text;
    return status ? *status : Json();
}

CallbackVisit SignInSuite::play_browser(const std::string& url, const std::string& email,
                                        const std::string& password) {
    CallbackVisit visit;
    const std::string page_prefix = service_->origin() + "/auth?desktop=";
    EXPECT_EQ(url.rfind(page_prefix, 0), 0u) << url;
    // EXPECT does not leave the function, so the check is repeated to stop before text is cut from
    // a URL of another form.
    if (url.rfind(page_prefix, 0) != 0) return visit;
    const std::string id = url.substr(page_prefix.size());

    WebClient browser(service_->origin(), service_->ca_file().string());
    const WebAnswer page = browser.send("GET", url.substr(service_->origin().size()));
    EXPECT_EQ(page.status, 200) << page.body;
    const WebAnswer posted = browser.form(
        "/auth", {{"action", "signin"}, {"mode", "signin"}, {"desktop", id}, {"email", email}, {"password", password}});
    visit.page_status = int(posted.status);
    // The page hands the browser over with a refresh to the callback.
    static const std::regex refresh("<meta http-equiv=\"refresh\" content=\"0;url=([^\"]*)\">");
    std::smatch handed;
    if (std::regex_search(posted.body, handed, refresh)) {
        // The address stands in an HTML attribute, where "&" is written "&amp;", and must be
        // decoded before use.
        visit.location = std::regex_replace(handed[1].str(), std::regex("&amp;"), "&");
    }

    static const std::regex callback("http://127\\.0\\.0\\.1:([0-9]{1,5})(/callback/[0-9a-f]{64}\\?code=[0-9a-f]{64})");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(visit.location, match, callback)) << posted.status << " " << visit.location;
    // Without a proper loopback callback nothing is visited, and the port, target and response
    // keep their initial values.
    if (match.empty()) return visit;
    visit.port = std::stoi(match[1]);
    visit.target = match[2];
    // Sent over a bare socket so that the test gets the callback's response as it was written,
    // headers included.
    visit.response = raw_exchange(
        visit.port, "GET " + visit.target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(visit.port) + "\r\n\r\n");
    visit.callback_status = status_of_response(visit.response);
    return visit;
}

Json SignInSuite::sign_in_with_browser(const std::string& email, const std::string& password, CallbackVisit* visit,
                                       const Json& start_args) {
    auto started = program_->run("cloud_auth_browser_start", start_args);
    EXPECT_TRUE(started) << started.error().text;
    if (!started) return Json();
    // Started without waiting, because it can answer only once the browser played below has
    // reached the callback.
    auto finish = program_->start("cloud_auth_browser_finish");
    CallbackVisit seen = play_browser(started->value("url", ""), email, password);
    auto status = Program::answer_of(finish->wait(kAnswerBound));
    // Filled in even if the sign-in then fails, so the caller can look at what the browser saw. If
    // the start was refused it is left alone.
    if (visit) *visit = seen;
    EXPECT_TRUE(status) << status.error().text;
    return status ? *status : Json();
}


}  // namespace pw::testing
