#pragma once
// One real plumweft-cloud per test program, reset through test control before
// every test. Native routes go through the desktop program's own HTTP client;
// the web edition's through a cookie-keeping libcurl client.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "cloud/http_client.h"
#include "cloud_contract/service_process.h"
#include "cloud_contract/web_client.h"
#include "support/temp_dir.h"

namespace pw::testing {

inline constexpr const char* kDeviceA = "6f1c2a4e-8b0d-4e9a-9c3f-1a2b3c4d5e6f";
inline constexpr const char* kDeviceB = "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";
inline constexpr const char* kDeviceC = "3c2b1a09-8f7e-4d6c-9b5a-493827160514";

struct NativeAnswer {
    int status = 0;
    Json body;
    std::string error;  // the client's error text when there was no usable answer
    std::optional<std::string> etag;

    std::string code() const { return body.is_object() ? body.value("code", std::string()) : std::string(); }
};

class CloudContract : public ::testing::Test {
public:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static ServiceProcess& service() { return *service_; }
    static WebClient& control_client() { return *control_; }
    Json control(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        return pw::testing::control(*control_, method, path, body);
    }

    // A request of the desktop program: its client, its headers, its limits.
    static NativeAnswer native(const std::string& method, const std::string& path,
                               const std::optional<Json>& body = std::nullopt,
                               const std::optional<std::string>& credential = std::nullopt);
    // The same with extra headers and the API proxy's answer limit.
    static NativeAnswer native_api(const std::string& method, const std::string& path, const std::optional<Json>& body,
                                   const std::string& credential,
                                   const std::vector<std::pair<std::string, std::string>>& headers);
    // A fresh browser with its own cookie jar, on the HTTPS origin.
    static std::unique_ptr<WebClient> browser() {
        return std::make_unique<WebClient>(service_->origin(), service_->ca_file().string());
    }

    // `welcome`: the account still names its welcome canvas, as a new sign-up does.
    std::string create_account(const std::string& email, const std::string& password = "correct horse",
                               bool welcome = false);
    // The credential response of a native password sign-in.
    Json sign_in(const std::string& email, const std::string& device, const std::string& password = "correct horse");
    std::string latest_code(const std::string& email);
    std::int64_t service_now();
    void move_clock(std::int64_t offset_seconds) { control("POST", "/__test/clock", {{"offsetSeconds", offset_seconds}}); }

private:
    static std::unique_ptr<TempDir> data_;
    static std::unique_ptr<ServiceProcess> service_;
    static std::unique_ptr<WebClient> control_;
    static std::shared_ptr<CloudHttpClient> client_;
};

// {code, requestId} with both in their forms.
::testing::AssertionResult is_error_body(const Json& body);

}  // namespace pw::testing
