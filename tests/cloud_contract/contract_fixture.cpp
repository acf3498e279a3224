/*
 * Runs one service process for a whole suite, points a control client and a native client at it,
 * and turns native answers into plain values for the tests. SetUpTestSuite fills the static
 * pointers in the order they depend on each other, and SetUp resets the service before each test.
 * Both native calls end in send_native, which reports a failed request and an unreadable answer in
 * the same NativeAnswer as a real status. The account, mailbox and clock helpers use the control
 * client, so they need a finished suite setup.
 */
#include "cloud_contract/contract_fixture.h"

#include <chrono>
#include <regex>

#include "support/time_scale.h"

namespace pw::testing {

// Static because gtest builds a new fixture object for each test, while the service and its
// clients must last for the whole suite.
std::unique_ptr<TempDir> CloudContract::data_;
std::unique_ptr<ServiceProcess> CloudContract::service_;
std::unique_ptr<WebClient> CloudContract::control_;
std::shared_ptr<CloudHttpClient> CloudContract::client_;

void CloudContract::SetUpTestSuite() {
    data_ = std::make_unique<TempDir>();
    // The process has to run before the lines below, which ask it for its origin and certificate
    // file.
    service_ = std::make_unique<ServiceProcess>(data_->path() / "service");
    control_ = std::make_unique<WebClient>(service_->origin(), service_->ca_file().string());
    CloudClientSettings settings = cloud_client_settings();
    // Only a request that hangs should reach these: under the sanitizers on a loaded machine
    // an 8 MiB description takes tens of seconds, and 34 TLS handshakes at once take longer
    // than the program's own 10 s to connect.
    settings.request_timeout = scaled(std::chrono::seconds(60));
    settings.connect_timeout = scaled(std::chrono::seconds(30));
    settings.extra_ca_file = service_->ca_file();
    auto origin = CloudOrigin::parse(service_->origin());
    ASSERT_TRUE(origin);
    auto client = CloudHttpClient::build(*origin, settings);
    ASSERT_TRUE(client) << client.error().text;
    client_ = *client;
}

void CloudContract::TearDownTestSuite() {
    // The clients go before the service they talk to, and the temporary directory goes last
    // because the service keeps its data inside it.
    client_.reset();
    control_.reset();
    // EXPECT rather than ASSERT, so a bad exit code still lets the two resets below run.
    EXPECT_EQ(service_->stop(), 0) << "the service did not stop cleanly";
    service_.reset();
    data_.reset();
}

void CloudContract::SetUp() { control("POST", "/__test/reset"); }

namespace {

// The status stays 0 when no JSON answer could be read, and error then holds the reason.
NativeAnswer send_native(CloudRequest request, std::size_t limit) {
    NativeAnswer answer;
    request.set_response_limit(limit);
    auto response = std::move(request).send();
    if (!response) {
        answer.error = response.error().text;
        return answer;
    }
    // Read first, since the next line moves the response away.
    answer.etag = response->header("etag");
    auto read = read_json_response(std::move(*response), limit);
    if (!read) {
        answer.error = read.error().text;
        return answer;
    }
    answer.status = read->first;
    answer.body = std::move(read->second);
    return answer;
}

}  // namespace

NativeAnswer CloudContract::native(const std::string& method, const std::string& path,
                                   const std::optional<Json>& body, const std::optional<std::string>& credential) {
    NativeAnswer answer;
    std::optional<std::string_view> bearer;
    // The view points into the caller's string, which outlives this call.
    if (credential) bearer = *credential;
    auto request = build_cloud_request(client_, method, path, bearer);
    if (!request) {
        answer.error = request.error().text;
        return answer;
    }
    if (body) request->add_header("Content-Type", "application/json").set_body(to_json_text(*body));
    return send_native(std::move(*request), kAuthResponseLimit);
}

NativeAnswer CloudContract::native_api(const std::string& method, const std::string& path,
                                       const std::optional<Json>& body, const std::string& credential,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
    NativeAnswer answer;
    auto request = build_cloud_request(client_, method, path, std::string_view(credential));
    if (!request) {
        answer.error = request.error().text;
        return answer;
    }
    // Sent even when there is no body, unlike in native().
    request->add_header("Content-Type", "application/json");
    for (const auto& [name, value] : headers) request->add_header(name, value);
    if (body) request->set_body(to_json_text(*body));
    return send_native(std::move(*request), kApiResponseLimit);
}

std::string CloudContract::create_account(const std::string& email, const std::string& password, bool welcome) {
    return control("POST", "/__test/accounts", {{"email", email}, {"password", password}, {"welcome", welcome}})
        .value("accountId", "");
}

Json CloudContract::sign_in(const std::string& email, const std::string& device, const std::string& password) {
    const NativeAnswer answer = native("POST", "/auth/native/password/login",
                                       Json{{"email", email}, {"password", password}, {"deviceId", device}});
    EXPECT_EQ(answer.status, 200) << answer.error << answer.body.dump();
    return answer.body;
}

std::string CloudContract::latest_code(const std::string& email) {
    const Json mail = control_client().json("GET", "/__test/mailbox?email=" + email, {}, {}).json().value_or(Json());
    // An unreadable mailbox and an empty one both give an empty string, so callers must check for
    // that before using the code.
    if (!mail.is_object() || !mail["messages"].is_array() || mail["messages"].empty()) return "";
    return mail["messages"].back().value("code", "");
}

std::int64_t CloudContract::service_now() {
    return control("POST", "/__test/clock", {{"offsetSeconds", 0}}).value("now", std::int64_t(0));
}

::testing::AssertionResult is_error_body(const Json& body) {
    static const std::regex code("[a-z0-9_]{1,64}");
    static const std::regex request_id("[0-9a-f-]{36}");
    if (!body.is_object() || !body["code"].is_string() || !body["requestId"].is_string()) {
        return ::testing::AssertionFailure() << "not an error body: " << body.dump();
    }
    if (!std::regex_match(body["code"].get<std::string>(), code) ||
        !std::regex_match(body["requestId"].get<std::string>(), request_id)) {
        return ::testing::AssertionFailure() << "malformed error body: " << body.dump();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace pw::testing
