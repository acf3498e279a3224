// The service as a whole: the web edition on its origin, restarts, test
// control's reach and its tools, and what bad input gets.

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "cloud_contract/contract_fixture.h"
#include "cloud_contract/raw_connection.h"
#include "service/certificates.h"
#include "support/temp_dir.h"

namespace pw::testing {
namespace {

using Service = CloudContract;

const std::string kApi = "/api/cloud/v1";

// The body of "/" is the reference: a path that falls back must return exactly that page with
// status 200, and a path under a reserved prefix must get a JSON error instead of the page.
TEST_F(Service, WebEditionIsTheEmbeddedUiWithItsFallBackOutsideTheApiAndSignIn) {
    auto web = browser();
    const WebAnswer root = web->send("GET", "/");
    ASSERT_EQ(root.status, 200);
    EXPECT_NE(root.body.find("id=\"root\""), std::string::npos);
    EXPECT_NE(root.header("content-security-policy").find("default-src 'self'"), std::string::npos);
    // A missing asset gets the page too, not a 404. "/authority" and "/apis" begin with the
    // letters of "/auth" and "/api" but are other segments, so matching the reserved prefixes by
    // letters alone would fail here.
    for (const char* path : {"/index.html", "/s/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ", "/assets/missing.js",
                             "/authority", "/apis"}) {
        const WebAnswer page = web->send("GET", path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_EQ(page.body, root.body) << path;
    }
    const WebAnswer robots = web->send("GET", "/robots.txt");
    EXPECT_NE(robots.header("content-type").find("text/plain"), std::string::npos);
    // "/api" without a trailing slash already counts as reserved. An unknown test control path is
    // refused in the same way even though this service has test control on.
    for (const char* path : {"/auth/other", "/api", "/api/cloud/v1/unknown", "/api/other", "/__test/unknown"}) {
        const WebAnswer refused = web->send("GET", path);
        EXPECT_EQ(refused.status, 404) << path;
        EXPECT_TRUE(is_error_body(refused.json().value_or(Json()))) << path << " " << refused.body.substr(0, 80);
    }
}

TEST_F(Service, BadInputAnswers4xxWithAJsonErrorBody) {
    auto web = browser();
    const std::string login = kApi + "/auth/native/password/login";
    struct Case {
        const char* name;
        std::string method, path, body;
        WebClient::Headers headers;
        long status;
    };
    // The statuses also fix which check wins. "{}" without a content type is 415, not a complaint
    // about missing fields, and the 2 MiB of spaces (2 << 20 = 2,097,152 bytes) is 413 although it
    // is not valid JSON either. A known route with the wrong method is 404, not 405.
    const Case cases[] = {
        {"malformed JSON", "POST", login, "{\"email\":", {"Content-Type: application/json"}, 400},
        {"JSON that is not an object", "POST", login, "[1,2]", {"Content-Type: application/json"}, 400},
        {"invalid UTF-8", "POST", login, "{\"email\":\"\xff\"}", {"Content-Type: application/json"}, 400},
        {"form content type", "POST", login, "email=a", {"Content-Type: application/x-www-form-urlencoded"}, 415},
        {"no content type", "POST", login, "{}", {}, 415},
        {"oversized body", "POST", login, std::string(2 << 20, ' '), {"Content-Type: application/json"}, 413},
        {"unknown route", "POST", kApi + "/nothing/here", "{}", {"Content-Type: application/json"}, 404},
        {"unknown method", "PUT", kApi + "/quota", "{}", {"Content-Type: application/json"}, 404},
        {"GET on a POST route", "GET", login, "", {}, 404},
    };
    for (const auto& c : cases) {
        const WebAnswer answer = web->send(c.method, c.path, c.body, c.headers);
        EXPECT_EQ(answer.status, c.status) << c.name;
        // A body that does not parse becomes a null Json here, so the check fails with the case's
        // name instead of reading an empty optional.
        EXPECT_TRUE(is_error_body(answer.json().value_or(Json()))) << c.name << ": " << answer.body.substr(0, 120);
        // rfind with position 0 tests for a prefix only, so a charset parameter after the type is
        // accepted.
        EXPECT_EQ(answer.header("content-type").rfind("application/json", 0), 0u) << c.name;
    }
}

// Framing that two readers could split into requests differently is refused,
// and the connection ends with the refusal.
TEST_F(Service, AmbiguousFramingIsRefusedAndEndsTheConnection) {
    const std::string request = kApi + "/auth/native/otp/request";
    const std::string body = R"({"email":"fa@example.com"})";
    const std::string length = "Content-Length: " + std::to_string(body.size());
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In the second case the lengths are 1 and 26. A reader that took the first would leave 25
    // bytes of the body to be read as the start of another request, while one that took the second
    // would see a single request. Two equal lengths are refused as well, although they do not
    // disagree.
    const Case cases[] = {
        {"the same length twice", http_request("POST", request, body, {"Content-Type: application/json", length})},
        {"two different lengths",
         "POST " + request + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 1\r\n" +
             length + "\r\n\r\n" + body},
        {"a body on GET", http_request("GET", kApi + "/me", "{}", {"Content-Type: application/json"})},
    };
    for (const auto& c : cases) {
        auto connection = RawConnection::open(service().https_port(), service().ca_file().string());
        ASSERT_TRUE(connection) << c.name;
        ASSERT_TRUE(connection->send(c.bytes)) << c.name;
        const auto answer = connection->read_answer();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, 400) << c.name;
        EXPECT_TRUE(is_error_body(answer->json().value_or(Json()))) << c.name << " " << answer->body;
        // The answer alone is not enough: on a connection kept open, the bytes left over could
        // still be read as a request.
        EXPECT_TRUE(connection->closed_within(std::chrono::seconds(5))) << c.name;
    }
}

// Counts overlapping matches too, since each search starts one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Heads that readers could take differently, and heads the listener cannot
// take at all, each get one 400-class answer with the service's JSON body,
// and the connection ends with it: nothing hidden behind is answered.
TEST_F(Service, MalformedHeadsGetOneJsonRefusalAndTheConnectionEnds) {
    const std::string request = kApi + "/auth/native/otp/request";
    const std::string body = R"({"email":"fr@example.com"})";
    const std::string smuggled = "GET " + kApi + "/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The chunk size is written by hand: 1a is hexadecimal for 26, the length of body. A longer or
    // shorter address above needs a new size here, or the cases would send broken chunks and be
    // refused for another reason.
    const std::string chunked_body = "1a\r\n" + body + "\r\n0\r\n\r\n";
    // Each header passed in must end with its own CRLF, because the Content-Type line and the
    // blank line that ends the head are put straight after it.
    auto post = [&](const std::string& headers, const std::string& rest) {
        return "POST " + request + " HTTP/1.1\r\n" + headers + "Content-Type: application/json\r\n\r\n" + rest;
    };
    const std::string host = "Host: 127.0.0.1\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // In the first case the Content-Length is true: the chunked body is 4 + 26 + 7 = 37 bytes, so
    // both ways of reading end at the same place and the hidden GET follows as a second request.
    // The refusal must therefore come from the two headers standing together, not from a length
    // that does not fit.
    const Case cases[] = {
        {"a length beside chunked, a request hidden after the chunks",
         post(host + "Content-Length: " + std::to_string(chunked_body.size()) + "\r\nTransfer-Encoding: chunked\r\n",
              chunked_body + smuggled),
         400},
        {"a coding other than chunked", post(host + "Transfer-Encoding: gzip\r\n", body), 400},
        {"chunked not alone", post(host + "Transfer-Encoding: gzip, chunked\r\n", chunked_body), 400},
        {"chunked given twice", post(host + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", chunked_body),
         400},
        {"HTTP/1.1 without Host",
         "GET " + kApi + "/me HTTP/1.1\r\nAccept: */*\r\n\r\n", 400},
        {"Host given twice", "GET " + kApi + "/me HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"a bare CR in a value", "GET " + kApi + "/me HTTP/1.1\r\n" + host + "X-Note: a\rb\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        auto connection = RawConnection::open(service().https_port(), service().ca_file().string());
        ASSERT_TRUE(connection) << c.name;
        ASSERT_TRUE(connection->send(c.bytes)) << c.name;
        const auto answer = connection->read_answer();
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << "\n" << answer->head;
        EXPECT_TRUE(is_error_body(answer->json().value_or(Json()))) << c.name << " " << answer->body;
        // The rest includes bytes that read_answer had already received but not used, so a second
        // answer that arrived together with the first is still found. Nothing at all means the
        // connection stayed open, which has to be ruled out before the text is searched.
        const auto rest = connection->rest_before_close(std::chrono::seconds(5));
        ASSERT_TRUE(rest) << c.name << ": the connection stayed open";
        EXPECT_EQ(count_of(*rest, "HTTP/1."), 0u) << c.name << ": a second head\n" << *rest;
    }
}

// A client slow with its side of the handshake (a loaded machine) is not a
// silent one: the handshake has its own bound, not the idle limit, and the
// head's deadline (10 s) counts from the handshake's end, so a handshake that
// waited on the service does not eat the time the head has. Once a request
// is in, silence is the idle limit's (5 s) again.
TEST_F(Service, AHandshakeStartedPastTheIdleLimitIsServedAndTheHeadsDeadlineCountsFromItsEnd) {
    // Waiting 5.5 s before the handshake passes the 5 s idle limit while staying well inside the
    // 20 s given to the handshake.
    auto connection = RawConnection::open(service().https_port(), service().ca_file().string(), "127.0.0.1",
                                          std::chrono::seconds(20), std::chrono::milliseconds(5'500));
    ASSERT_TRUE(connection);
    // The head goes out 5.5 s after the handshake's end, inside its 10 s. Counted from the accept
    // it would be 11 s and too late, so the two waits together tell the two ways of counting
    // apart. A shorter wait on either side could lose that difference.
    std::this_thread::sleep_for(std::chrono::milliseconds(5'500));  // the head 11 s after the accept
    ASSERT_TRUE(connection->send(http_request("GET", "/robots.txt")));
    const auto answer = connection->read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    // The bound of 9 s lies between the two limits: the 5 s idle limit closes in time, while a
    // connection still under the 10 s head deadline would stay open too long and fail.
    EXPECT_TRUE(connection->closed_within(std::chrono::seconds(9)));
}

// A page elsewhere can post to the loopback service too: test control asks
// for the CSRF header like the web edition's routes.
TEST_F(Service, TestControlRefusesPostsWithoutTheCsrfHeader) {
    // This account is the witness: a reset that went through in spite of its 403 would remove it,
    // and the sign-in at the end would fail.
    create_account("tc@example.com");
    auto web = browser();
    const WebAnswer reset = web->send("POST", "/__test/reset", "{}", {"Content-Type: application/json"});
    EXPECT_EQ(reset.status, 403);
    EXPECT_EQ(reset.json().value_or(Json())["code"], "csrf_required");
    // A plain HTML form can send this content type across sites without a preflight. The answer is
    // 403 and not 415, so the header is asked for before the content type is judged.
    const WebAnswer form = web->send("POST", "/__test/reset", "a=b", {"Content-Type: application/x-www-form-urlencoded"});
    EXPECT_EQ(form.status, 403);
    EXPECT_FALSE(sign_in("tc@example.com", kDeviceA)["credential"].get<std::string>().empty());
}

TEST_F(Service, ThousandRandomRequestsNeverCrashOrAnswer5xx) {
    // The fixed seed makes a build send the same requests on every run, so a failure can be
    // repeated. All choices draw from this one generator; an added or removed draw changes each
    // request after it.
    std::mt19937 rng(20240611);
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    const std::string paths[] = {"/auth/native/otp/request", "/auth/native/otp/verify", "/auth/native/password/login",
                                 "/auth/native/browser/start", "/auth/native/browser/exchange", "/auth/native/me",
                                 "/auth/native/logout", "/auth/otp/request", "/auth/otp/verify", "/auth/logout", "/me",
                                 "/account/profile", "/account/welcome/complete", "/quota", "/account/sessions",
                                 "/account/sessions/%s/revoke", "/native/feedback", "/feedback", "/%s"};
    // Repeated entries are weights: POST comes up three times in eight.
    const std::string methods[] = {"GET", "POST", "POST", "POST", "DELETE", "PUT", "PATCH", "OPTIONS"};
    const std::string types[] = {"application/json", "application/json; charset=utf-8", "text/plain",
                                 "application/x-www-form-urlencoded", ""};
    const std::string keys[] = {"email", "password", "deviceId", "challenge", "token", "id", "verifier", "code",
                                "callback", "message", "contactEmail"};
    // The length runs from 0 to max - 1, and the bytes take all 256 values, so NUL bytes and
    // invalid UTF-8 occur.
    auto random_text = [&](std::size_t max) {
        std::string text(rng() % max, '\0');
        for (auto& c : text) c = char(rng() % 256);
        return text;
    };
    // One body in five is raw bytes, one is JSON cut off after a key, such as {"email":, and one
    // is empty. The other two in five are well-formed objects, which get past the parser and try
    // the field checks behind it.
    auto random_body = [&]() -> std::string {
        switch (rng() % 5) {
            case 0: return random_text(300);
            case 1: return "{\"" + pick(keys) + "\":";
            case 2: return "";
            default: {
                Json body = Json::object();
                // Draws up to three fields. A key drawn twice keeps its later value, so the object
                // can end up smaller than n. The values are mostly of a type the route does not
                // expect: numbers (negative ones too), null, arrays, or one letter repeated up to
                // 69 times.
                for (int i = 0, n = int(rng() % 4); i < n; ++i) {
                    const int kind = int(rng() % 4);
                    const std::string key = pick(keys);
                    if (kind == 0) body[key] = int(rng());
                    if (kind == 1) body[key] = nullptr;
                    if (kind == 2) body[key] = Json::array({1, "x"});
                    if (kind == 3) body[key] = std::string(rng() % 70, 'a' + char(rng() % 26));
                }
                return to_json_text(body);
            }
        }
    };
    auto web = browser();
    int answered = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string path = kApi + pick(paths);
        // Fills the placeholder with a random number, which gives session ids to revoke and, for
        // "/%s", routes that do not exist.
        if (auto at = path.find("%s"); at != std::string::npos) path.replace(at, 2, std::to_string(rng()));
        WebClient::Headers headers;
        if (const std::string type = pick(types); !type.empty()) headers.push_back("Content-Type: " + type);
        if (rng() % 2) headers.push_back("X-Plumweft-CSRF: 1");
        if (rng() % 4 == 0) headers.push_back("Authorization: Bearer " + std::string(43, 'a' + char(rng() % 26)));
        // The characters run from '0' to 'u' (48 + 69 = 117), which takes in ';' and '='. Some
        // values therefore split the cookie header where its parser does not expect it.
        if (rng() % 8 == 0) headers.push_back("Cookie: plumweft_session=" + std::string(rng() % 60, '0' + char(rng() % 70)));
        const std::string method = pick(methods);
        // GET goes without a body because one on GET is refused as bad framing, as tested above,
        // and the route would not be reached.
        const WebAnswer answer = web->send(method, path, method == "GET" ? "" : random_body(), headers);
        // Status 0 stands for no answer at all, which is how a crash or a dropped connection would
        // show. The assertions stop at the first such request, so the message names the one that
        // caused it. Any 4xx is acceptable as long as its body is the JSON error.
        ASSERT_NE(answer.status, 0) << "no answer to " << method << " " << path << ": " << answer.transport_error;
        ASSERT_LT(answer.status, 500) << method << " " << path << ": " << answer.body;
        if (answer.status >= 400 && method != "HEAD") {
            ASSERT_TRUE(is_error_body(answer.json().value_or(Json()))) << method << " " << path << ": " << answer.body;
        }
        ++answered;
    }
    EXPECT_EQ(answered, 1000);
    // The last random request could have brought the service down after its answer was sent; a
    // further request shows it still serves.
    EXPECT_EQ(web->send("GET", "/").status, 200);
}

TEST_F(Service, ScriptedFaultsReachTheDesktopClientAsItsOwnFailures) {
    const std::string path = "/auth/native/otp/request";
    struct Case {
        const char* name;
        Json fault;
        std::string error;  // the client's failure, or empty for an answer
        int status;
    };
    // When the client reports a failure of its own the status is 0, even where the fault sent 202
    // or 302. A 503 with a code is still an answer and reaches the caller as one. The delay
    // replaces nothing, so its 202 comes from the route itself.
    const Case cases[] = {
        {"status and code", {{"status", 503}, {"code", "maintenance"}}, "", 503},
        {"a chosen body", {{"status", 200}, {"json", {{"challenge", "x"}}}}, "", 200},
        {"empty body", {{"status", 202}, {"body", "empty"}}, "cloud_invalid_response", 0},
        {"oversized body", {{"status", 202}, {"body", "oversized"}}, "cloud_invalid_response", 0},
        {"redirect", {{"status", 302}, {"redirect", "https://127.0.0.1:1/elsewhere"}}, "cloud_invalid_response", 0},
        {"dropped connection", {{"drop", true}}, "cloud_network_unavailable", 0},
        {"delay only", {{"delayMs", 300}}, "", 202},
    };
    for (const auto& c : cases) {
        // An address of its own for each case: an address may ask for only
        // a few codes at a time.
        const Json body = {{"email", "va" + std::to_string(&c - cases) + "@example.com"}};
        // The table is const, so the fault is completed in a copy. Its path needs the API prefix,
        // while native() takes the path without it. The address is numbered by the case's place in
        // the table: va0 for the first, va6 for the last.
        Json fault = c.fault;
        fault["path"] = kApi + path;
        fault["times"] = 1;
        control("POST", "/__test/faults", fault);
        const NativeAnswer answer = native("POST", path, body);
        EXPECT_EQ(answer.error, c.error) << c.name;
        EXPECT_EQ(answer.status, c.status) << c.name;
        if (c.status == 503) {
            EXPECT_EQ(answer.code(), "maintenance");
        }
        // One time only: the route answers for itself again.
        EXPECT_EQ(native("POST", path, body).status, 202) << c.name;
    }
}

TEST_F(Service, RequestLogRedactsCredentialsCookiesAndSignInBodies) {
    create_account("wa@example.com");
    const std::string credential = sign_in("wa@example.com", kDeviceA)["credential"];
    native("GET", "/quota", std::nullopt, credential);
    auto web = browser();
    web->json("POST", kApi + "/feedback", {{"message", "plain words"}}, {"X-Plumweft-CSRF: 1", "Cookie: plumweft_session=abc"});

    const Json log = control("GET", "/__test/requests");
    // Searching the whole log as text finds a secret in any field, including ones the checks below
    // do not look at.
    const std::string text = log.dump();
    EXPECT_EQ(text.find(credential), std::string::npos);
    EXPECT_EQ(text.find("correct horse"), std::string::npos);
    EXPECT_EQ(text.find("plumweft_session=abc"), std::string::npos);
    // Without these flags the loop would pass on a log that lacks the two requests.
    bool saw_feedback = false, saw_quota = false;
    for (const auto& entry : log["requests"]) {
        if (entry["path"] == kApi + "/feedback") {
            saw_feedback = true;
            // The feedback text must stay readable: this shows that bodies are hidden by route and
            // not everywhere, while the cookie of the same request is hidden.
            EXPECT_NE(entry["body"].get<std::string>().find("plain words"), std::string::npos);
            EXPECT_EQ(entry["headers"]["cookie"], "[redacted]");
        }
        if (entry["path"] == kApi + "/quota") {
            saw_quota = true;
            EXPECT_EQ(entry["headers"]["authorization"], "[redacted]");
            EXPECT_EQ(entry["status"], 200);
        }
        if (entry["path"] == kApi + "/auth/native/password/login") {
            EXPECT_EQ(entry["body"], "[redacted]");
        }
    }
    EXPECT_TRUE(saw_feedback && saw_quota) << text;
}

TEST(ServiceLifetime, RestartKeepsAccountsSessionsAndTheCaAndTestControlNeedsItsFlag) {
    TempDir data;
    std::string credential;
    std::string ca_before;
    {
        // The default arguments turn test control on, which is needed to create the account. The
        // inner scope ends this process before another one opens the same data folder.
        ServiceProcess first(data.path() / "service");
        WebClient control_client(first.origin(), first.ca_file().string());
        control(control_client, "POST", "/__test/accounts", {{"email", "xa@example.com"}, {"password", "correct horse"}});
        const auto login = control_client.json(
            "POST", kApi + "/auth/native/password/login",
            {{"email", "xa@example.com"}, {"password", "correct horse"}, {"deviceId", kDeviceA}}, {});
        credential = login.json().value_or(Json()).value("credential", "");
        ASSERT_FALSE(credential.empty()) << login.body;
        ca_before = read_file_text(first.ca_file());
        // Stopped by hand because the destructor drops the exit status.
        EXPECT_EQ(first.stop(), 0);
    }
    // The empty list replaces the default "--test-control", so this run has the same data but no
    // test control.
    ServiceProcess second(data.path() / "service", {});
    EXPECT_EQ(read_file_text(second.ca_file()), ca_before);
    WebClient client(second.origin(), second.ca_file().string());
    const WebAnswer me = client.send("GET", kApi + "/auth/native/me", "", {"Authorization: Bearer " + credential});
    EXPECT_EQ(me.status, 200) << me.body;
    // The old credential shows that the session was kept; signing in afresh from a second device
    // shows that the account and its password were kept as well.
    const WebAnswer login = client.json("POST", kApi + "/auth/native/password/login",
                                        {{"email", "xa@example.com"}, {"password", "correct horse"}, {"deviceId", kDeviceB}}, {});
    EXPECT_EQ(login.status, 200);
    const WebAnswer reset = client.json("POST", "/__test/reset");
    // Test control would answer 403 to a post without its CSRF header; 404 says that the route is
    // not there at all.
    EXPECT_EQ(reset.status, 404);
    EXPECT_TRUE(is_error_body(reset.json().value_or(Json())));
    EXPECT_EQ(second.stop(), 0);

    // Credentials and passwords never reach the disk in the clear (the
    // mailbox is the e-mail itself and holds only codes).
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data.path())) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() == "mailbox") continue;
        const std::string bytes = read_file_text(entry.path());
        EXPECT_EQ(bytes.find(credential), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("correct horse"), std::string::npos) << entry.path();
    }
}


// Gives null both when the file cannot be opened and when it holds no readable certificate, so
// callers assert on the result before using it.
service::CertPtr read_pem_cert(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    service::CertPtr cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return cert;
}

// No pass phrase is supplied, so this suits an unencrypted key; for an encrypted one OpenSSL would
// ask at the terminal.
service::KeyPtr read_pem_key(const std::filesystem::path& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    service::KeyPtr key(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return key;
}

// What a verifier trusting the CA makes of a certificate: X509_V_OK or its
// refusal.
int verify_under(X509* ca, X509* leaf) {
    // The store takes its own reference to the CA, so the caller keeps its pointer. No
    // intermediates are passed, so the leaf must be issued by the CA directly. No host name is set
    // either: a refusal concerns the certificate's own names, dates or signature, not the address
    // somebody connected to.
    X509_STORE* store = X509_STORE_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf, nullptr);
    const int verified = X509_verify_cert(ctx);
    // Has to be read before the context is freed. A negative result, where the check could not be
    // carried out, also counts as a refusal.
    const int error = verified == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return error;
}

// The local CA names the loopback names only: trusting it to try the web
// edition trusts it for no other site. A CA from before the constraints is
// replaced on start.
TEST(LocalCa, IsConstrainedToTheLoopbackNames) {
    TempDir data;
    const auto tls = data.path() / "service" / "tls";
    std::string permitted;
    {
        ServiceProcess service(data.path() / "service", {});
        ASSERT_TRUE(service.running());
        auto ca = read_pem_cert(service.ca_file());
        ASSERT_TRUE(ca);
        int critical = 0;
        auto* constraints =
            static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(ca.get(), NID_name_constraints, &critical, nullptr));
        ASSERT_TRUE(constraints);
        // Critical means that a verifier which does not understand the constraints must refuse the
        // CA instead of ignoring them.
        EXPECT_EQ(critical, 1);
        EXPECT_LE(sk_GENERAL_SUBTREE_num(constraints->excludedSubtrees), 0);  // none, or an empty list
        // Spells the subtrees out in their order, so the comparison below also fails on an extra,
        // missing or moved entry.
        for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
            if (name->type == GEN_DNS) {
                // The length is given because an ASN.1 string need not end with a NUL.
                permitted += "DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                                  std::size_t(ASN1_STRING_length(name->d.dNSName)));
            } else if (name->type == GEN_IPADD) {
                permitted += "IP:" + std::to_string(ASN1_STRING_length(name->d.iPAddress));
                const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
                for (int b = 0; b < ASN1_STRING_length(name->d.iPAddress); ++b) {
                    permitted += (b ? "." : ":") + std::to_string(bytes[b]);
                }
            }
            // Added for other kinds of name too, so a subtree of a kind not spelled out here still
            // changes the text.
            permitted += " ";
        }
        NAME_CONSTRAINTS_free(constraints);
        // 127.0.0.1/32, ::1/128 (address then mask), localhost.
        EXPECT_EQ(permitted,
                  "IP:8:127.0.0.1.255.255.255.255 "
                  "IP:32:0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.1.255.255.255.255.255.255.255.255.255.255.255.255.255.255.255.255 "
                  "DNS:localhost ");

        // The service's own certificate passes; one for another name, made
        // with the CA's own key, does not.
        auto leaf = read_pem_cert(tls / "server.pem");
        ASSERT_TRUE(leaf);
        EXPECT_EQ(verify_under(ca.get(), leaf.get()), X509_V_OK);
        // With the CA's real key the signatures below are valid, so a forged issuer cannot be the
        // reason for the refusals.
        service::Authority authority{read_pem_key(tls / "ca-key.pem"), read_pem_cert(service.ca_file())};
        ASSERT_TRUE(authority.key && authority.cert);
        auto key = service::new_key();
        ASSERT_TRUE(key);
        for (const char* names : {"DNS:example.com", "IP:127.0.0.2", "DNS:localhost,DNS:example.com"}) {
            auto other = service::new_server_cert(authority, key->get(), "example.com", names, {-3600, 3600});
            ASSERT_TRUE(other);
            EXPECT_EQ(verify_under(ca.get(), other->get()), X509_V_ERR_PERMITTED_VIOLATION) << names;
        }
        EXPECT_EQ(service.stop(), 0);
    }

    // A CA without constraints, as older services made, gives way to a new one.
    auto old = service::new_authority("Plumweft Cloud Local CA", {-3600, 86400});
    ASSERT_TRUE(old);
    {
        // Certificate and key are replaced together so that they still match. Each stream is a
        // temporary that is flushed and closed at the end of its statement, so both files are
        // complete before the service starts. The folder exists from the first run.
        std::ofstream(tls / "ca.pem") << *service::pem_of_cert(old->cert.get());
        std::ofstream(tls / "ca-key.pem") << *service::pem_of_key(old->key.get());
    }
    ServiceProcess again(data.path() / "service", {});
    ASSERT_TRUE(again.running());
    auto replaced = read_pem_cert(again.ca_file());
    ASSERT_TRUE(replaced);
    // The search returns the extension's index, which may be 0, or -1 when there is none.
    EXPECT_GE(X509_get_ext_by_NID(replaced.get(), NID_name_constraints, -1), 0);
    // server.pem was issued under the first CA, so it passes here only if the service made a new
    // one along with the new CA.
    EXPECT_EQ(verify_under(replaced.get(), read_pem_cert(tls / "server.pem").get()), X509_V_OK);
}

}  // namespace
}  // namespace pw::testing
