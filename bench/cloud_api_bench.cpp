// What the API proxy costs over the request layer alone, as ratios (figures,
// never pass or fail): GET /quota against a real plumweft-cloud, and an
// 8 MiB commit POST against a scripted HTTPS peer. Both paths run in one
// process, interleaved, over the same client; the goal is a ratio of at most
// 1.5.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cloud/cloud_api_request.h"
#include "cloud/http_client.h"
#include "cloud/session_files.h"
#include "cloud/testing/context_fixture.h"
#include "cloud/testing/fake_credential_store.h"
#include "cloud_contract/service_process.h"
#include "cloud_contract/web_client.h"
#include "support/temp_dir.h"
#include "support/test_tls.h"

namespace {

using namespace pw;
using namespace pw::testing;
using Clock = std::chrono::steady_clock;

constexpr const char* kCanvas = "3f2b8c4d-1e5a-4b6c-9d7e-8f9a0b1c2d3e";

// Takes its argument by value because sorting reorders it, so the caller's samples keep their
// order. An even count yields the upper of the two middle values: 200 samples give index 100, the
// 101st smallest. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The callable's bool says whether the request succeeded. A failure ends the whole process, so a
// quick error is never counted as a fast sample.
double timed(const std::function<bool()>& run) {
    const auto start = Clock::now();
    if (!run()) {
        std::fprintf(stderr, "a request failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A signed-in context over the given client; the credential sits in the
// fake store as the Secret Service would hold it.
std::shared_ptr<CloudContext> signed_in_context(const std::filesystem::path& folder,
                                                std::shared_ptr<CloudHttpClient> client, const std::string& account,
                                                const std::string& session, const std::string& device,
                                                const std::string& credential, std::int64_t expires_at) {
    auto store = std::make_shared<FakeCredentialStore>();
    auto checked = check_account_id(account);
    if (!checked) std::exit(1);
    // The entry name is built from the account and device, so both must be the values that go into
    // the session below.
    store->put(credential_entry_name(*checked, device), credential);
    CloudContextParts parts;
    parts.data_folder = folder;
    parts.environment_folder = folder / "cloud-v1" / "production";
    parts.session_file = parts.environment_folder / "session.json";
    parts.device_id = device;
    parts.credentials = store;
    parts.http_client = std::move(client);
    parts.session.session = PersistedSession{account, session, device, expires_at, std::nullopt};
    // Both callers set expected_generation to 1 to match this; change them together.
    parts.session.generation = 1;
    return std::make_shared<CloudContext>(std::move(parts));
}

// The extra CA file lets the client accept the certificate of a local test server. A bad origin is
// turned into the same kind of failed result as a failed build, so one check covers both.
std::shared_ptr<CloudHttpClient> client_for(const std::string& origin, const std::filesystem::path& ca) {
    CloudClientSettings settings = cloud_client_settings();
    settings.extra_ca_file = ca;
    auto parsed = CloudOrigin::parse(origin);
    auto client = parsed ? CloudHttpClient::build(*parsed, settings) : fail(std::string("bad origin"));
    if (!client) std::exit(1);
    return *client;
}

// Divides one median by the other rather than taking the median of per-round ratios: medians of 3
// ms and 2 ms print 1.500. A zero layer median prints 0 instead of dividing by zero.
void report(const char* name, const std::vector<double>& proxy, const std::vector<double>& layer) {
    const double p = median(proxy);
    const double l = median(layer);
    std::printf("%-22s proxy %8.3f ms  request layer %8.3f ms  ratio %.3f (goal <= 1.5)\n", name, p, l, l > 0 ? p / l : 0);
}

void quota_against_service(int rounds) {
    // Declared before the service, whose folder lies inside it, so that it is destroyed after the
    // service.
    TempDir dir;
    ServiceProcess service(dir.path() / "service");
    WebClient control_client(service.origin(), service.ca_file().string());
    const std::string device = kTestDevice;
    control(control_client, "POST", "/__test/accounts", {{"email", "bench@example.com"}, {"password", "bench pass 1"}});
    const WebAnswer login = control_client.json(
        "POST", "/api/cloud/v1/auth/native/password/login",
        {{"email", "bench@example.com"}, {"password", "bench pass 1"}, {"deviceId", device}},
        {"X-Plumweft-Client: native-v1"});
    // An answer that isn't JSON becomes an empty object, which keeps the value() lookups with
    // defaults below valid.
    const Json answer = login.json().value_or(Json::object());
    if (login.status != 200) std::exit(1);

    auto client = client_for(service.origin(), service.ca_file());
    const std::string credential = answer.value("credential", "");
    auto context = signed_in_context(dir.path() / "program", client, answer.value("accountId", ""),
                                     answer.value("sessionId", ""), device, credential,
                                     answer.value("expiresAt", std::int64_t{0}));
    ApiCall call;
    call.expected_generation = 1;
    call.method = "GET";
    call.path = "/quota";

    const auto via_proxy = [&] {
        auto result = cloud_api_request(*context, call);
        return result && (*result)["status"] == 200;
    };
    // The baseline gets the credential directly and involves no context. It also parses the JSON
    // answer, so its time covers the full exchange and not just the sending.
    const auto via_layer = [&] {
        auto request = build_cloud_request(client, "GET", "/quota", credential);
        if (!request) return false;
        request->add_header("Content-Type", "application/json").set_response_limit(kApiResponseLimit);
        // Sending consumes the request, so each round has to build a new one, and that work is
        // part of the timed figure.
        auto response = std::move(*request).send();
        if (!response) return false;
        auto read = read_json_response(std::move(*response), kApiResponseLimit);
        return read && read->first == 200;
    };
    std::vector<double> proxy;
    std::vector<double> layer;
    for (int i = 0; i < rounds; ++i) {
        // The proxy goes first in each round, so any one-time cost of the first request lands in
        // its first sample, where the median keeps it from moving the result much.
        proxy.push_back(timed(via_proxy));
        layer.push_back(timed(via_layer));
    }
    report("GET /quota (service)", proxy, layer);
    service.stop();
}

void commit_against_peer(int rounds) {
    TestPki pki;
    ScriptedHttpsPeer peer(pki.issue_leaf());
    const std::string path = std::string("/canvases/") + kCanvas + "/commits";
    // The script needs the full path with the API prefix, while the calls below pass the path
    // without it. This one reply has to serve every POST, two per round.
    peer.reply(std::string(kCloudApiPrefix) + path, PeerReply::json(R"({"revision":"r2"})", 201));
    TempDir dir;
    auto client = client_for(peer.origin(), pki.ca_file());
    const std::string credential = std::string(42, 's') + "A";
    auto context =
        signed_in_context(dir.path(), client, kTestAccount, kTestSession, kTestDevice, credential, 4'000'000'000);

    // The description alone is 8,388,608 characters, and 'd' needs no JSON escaping, so the body
    // sent is only slightly over 8 MiB.
    const Json body = {{"baseRevision", "r1"}, {"description", std::string(8u << 20, 'd')}};
    ApiCall call;
    call.expected_generation = 1;
    call.method = "POST";
    call.path = path;
    // The call holds just a pointer, so body must outlive every use of call.
    call.body = &body;
    call.revision = "r1";

    const auto via_proxy = [&] {
        auto result = cloud_api_request(*context, call);
        return result && (*result)["status"] == 201;
    };
    const auto via_layer = [&] {
        auto request = build_cloud_request(client, "POST", path, credential);
        if (!request) return false;
        // If-Match carries an entity tag, whose double quotes are part of the value; the proxy
        // call is given the bare r1.
        request->add_header("Content-Type", "application/json").add_header("If-Match", "\"r1\"");
        // The body is turned into text inside the timed part on purpose: the proxy is handed a
        // Json value, not ready text, so serialising beforehand would flatter the baseline.
        request->set_body(to_json_text(body)).set_response_limit(kApiResponseLimit);
        auto response = std::move(*request).send();
        if (!response) return false;
        auto read = read_json_response(std::move(*response), kApiResponseLimit);
        return read && read->first == 201;
    };
    std::vector<double> proxy;
    std::vector<double> layer;
    for (int i = 0; i < rounds; ++i) {
        proxy.push_back(timed(via_proxy));
        layer.push_back(timed(via_layer));
    }
    report("POST commit 8 MiB", proxy, layer);
}

}  // namespace

int main() {
    quota_against_service(200);
    // Fewer rounds, as each sends the large body twice: 20 rounds move about 320 MiB.
    commit_against_peer(20);
    return 0;
}
