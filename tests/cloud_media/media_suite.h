#pragma once
// A signed-in program and the service's own API under the same session, for
// the media transfer commands: files are put into the account media folder
// the way a download or an import leaves them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "cloud_sign_in/sign_in_fixture.h"
#include "core/sha256.h"
#include "support/patterned_bytes.h"

namespace pw::testing {

inline constexpr std::uint64_t kPartBytes = 8388608;

using pw::testing::patterned_bytes;

// The error text of a call, or "(success)".
inline std::string error_of(const Result<Json>& answer) { return answer ? "(success)" : answer.error().text; }

class MediaSuite : public SignInSuite {
public:
    void SetUp() override {
        SignInSuite::SetUp();
        account_ = create_account("ren@example.com", "paper lantern 7");
        const Json status = sign_in_with_password("ren@example.com", "paper lantern 7");
        generation_ = status.value("generation", std::uint64_t{0});
        const auto credential = stored_credential(account_);
        ASSERT_TRUE(credential);
        api_ = std::make_unique<WebClient>(service().origin(), service().ca_file().string());
        auth_ = {"Authorization: Bearer " + *credential, "X-Plumweft-Client: native-v1"};
    }

    std::uint64_t generation() const { return generation_; }
    std::filesystem::path cloud_media() const {
        return program_data_->path() / "cloud-v1" / "production" / account_ / "assets";
    }
    std::filesystem::path local_media() const { return program_data_->path() / "assets"; }

    // The service's API with the program's own credential.
    WebAnswer api(const std::string& method, const std::string& path, const std::string& body = "",
                  WebClient::Headers headers = {}) {
        headers.insert(headers.end(), auth_.begin(), auth_.end());
        return api_->send(method, std::string(kApiPrefix) + path, body, headers);
    }
    Json api_json(const std::string& method, const std::string& path, const Json& body = Json::object()) {
        const WebAnswer answer = api(method, path, to_json_text(body), {"Content-Type: application/json"});
        return answer.json().value_or(Json("<" + std::to_string(answer.status) + " " + answer.body + ">"));
    }
    WebAnswer put_part(const std::string& upload, std::uint32_t n, const std::string& bytes) {
        return api("PUT", "/assets/uploads/" + upload + "/parts/" + std::to_string(n), bytes,
                   {"Content-Type: application/octet-stream", "X-Content-SHA256: " + sha256_hex(bytes)});
    }
    // A reservation for a file of this size: its uploadId.
    std::string reserve(std::uint64_t bytes) {
        static int mutation = 0;
        char id[37];
        std::snprintf(id, sizeof id, "6a1b2c3d-4e5f-4a6b-8c7d-%012d", ++mutation);
        return api_json("POST", "/assets/uploads", {{"mutationId", id}, {"bytes", bytes}}).value("uploadId", "");
    }
    // An uploaded asset holding these bytes: its assetId.
    std::string upload_asset(const std::string& bytes) {
        const std::string upload = reserve(bytes.size());
        for (std::uint32_t n = 1; (n - 1) * kPartBytes < bytes.size(); ++n) {
            EXPECT_EQ(put_part(upload, n, bytes.substr((n - 1) * kPartBytes, kPartBytes)).status, 200);
        }
        return api_json("POST", "/assets/uploads/" + upload + "/complete").value("assetId", "");
    }

    // The requests the service logged with this method and a path under this prefix.
    std::vector<Json> logged(const std::string& method, const std::string& prefix) {
        std::vector<Json> found;
        const Json log = control("GET", "/__test/requests");
        for (const Json& entry : log["requests"]) {
            if (entry["method"] == method && entry["path"].get<std::string>().starts_with(kApiPrefix.data() + prefix)) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Waits until the service holds a request; its hold id.
    int await_hold() {
        for (int i = 0; i < 400; ++i) {
            const Json holds = control("GET", "/__test/holds")["holds"];
            if (!holds.empty()) return holds[0]["id"].get<int>();
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "no request was held";
        return 0;
    }

    Result<Json> sign_out() { return program().run("cloud_auth_logout", {{"expectedGeneration", generation_}}); }

private:
    std::string account_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<WebClient> api_;
    WebClient::Headers auth_;
};

}  // namespace pw::testing
