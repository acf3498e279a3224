// One run through every way in and out with secrets made for this run, then
// a search for them wherever they could leak: what this process and the
// service printed, the service's request log, every command answer, every
// file of the program's data folder, and the service's folder outside the
// places where it keeps its own data. The verifier of the browser sign-in is
// known only to the program, so it is searched for by its digest: no 64-hex
// text anywhere may hash to the challenge the service received.

#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "cloud_sign_in/sign_in_fixture.h"
#include "core/sha256.h"
#include "core/sqlite_db.h"
#include "core/unique_fd.h"

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

// Standard output and error of this process into files while it lives.
class OutputCapture {
public:
    explicit OutputCapture(const fs::path& folder) : out_file_(folder / "stdout"), err_file_(folder / "stderr") {
        std::fflush(nullptr);
        redirect(STDOUT_FILENO, out_file_, saved_out_);
        redirect(STDERR_FILENO, err_file_, saved_err_);
    }
    ~OutputCapture() { restore(); }
    // Both streams as written so far, standard output first.
    std::string restore() {
        std::fflush(nullptr);
        if (saved_out_.valid()) ::dup2(saved_out_.get(), STDOUT_FILENO);
        if (saved_err_.valid()) ::dup2(saved_err_.get(), STDERR_FILENO);
        saved_out_ = UniqueFd();
        saved_err_ = UniqueFd();
        return read_file_text(out_file_) + read_file_text(err_file_);
    }

private:
    static void redirect(int fd, const fs::path& file, UniqueFd& saved) {
        saved = UniqueFd(::dup(fd));
        UniqueFd target(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ::dup2(target.get(), fd);
    }

    fs::path out_file_;
    fs::path err_file_;
    UniqueFd saved_out_;
    UniqueFd saved_err_;
};

struct Source {
    std::string name;
    std::string text;
};

std::vector<Source> files_under(const fs::path& root) {
    std::vector<Source> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.push_back({entry.path().string(), read_file_text(entry.path())});
    }
    return files;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Every 64-character window of every run of lower-case hex digits whose
// SHA-256 is the digest.
std::vector<std::string> preimages_of(std::string_view text, const std::string& digest) {
    std::vector<std::string> found;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!is_lower_hex(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_lower_hex(text[end])) ++end;
        for (std::size_t at = i; at + 64 <= end; ++at) {
            if (sha256_hex(text.substr(at, 64)) == digest) found.emplace_back(text.substr(at, 64));
        }
        i = end;
    }
    return found;
}

// The code as a whole number, not as digits inside a longer one.
bool holds_code(std::string_view text, std::string_view code) {
    for (std::size_t at = text.find(code); at != std::string_view::npos; at = text.find(code, at + 1)) {
        const bool digit_before = at > 0 && is_digit(text[at - 1]);
        const bool digit_after = at + code.size() < text.size() && is_digit(text[at + code.size()]);
        if (!digit_before && !digit_after) return true;
    }
    return false;
}

std::string unique_text(std::string_view prefix) {
    std::random_device device;
    std::string text(prefix);
    for (int i = 0; i < 4; ++i) text += std::to_string(device());
    return text;
}

// The challenges of every browser sign-in the service registered.
std::vector<std::string> browser_challenges(const fs::path& database) {
    std::vector<std::string> challenges;
    SqliteOpenOptions options;
    options.flags = SQLITE_OPEN_READONLY;
    options.busy_timeout_millis = 5000;
    auto db = sqlite_open(database, options);
    if (!db) {
        ADD_FAILURE() << "cannot open " << database << ": " << db.error().text;
        return challenges;
    }
    auto statement = Statement::prepare(db->get(), "SELECT challenge FROM browser_logins");
    if (!statement) {
        ADD_FAILURE() << statement.error().text;
        return challenges;
    }
    while (auto row = statement->step()) {
        if (!*row) break;
        challenges.emplace_back(statement->column_text(0));
    }
    return challenges;
}

class SecretCanary : public SignInSuite {};

TEST_F(SecretCanary, SignInSecretsNeverLeaveTheirPlaces) {
    const std::string email = "canary@example.com";
    const std::string password = unique_text("canary-pw-") + " 密码";
    const std::string account = create_account(email, password);

    std::vector<std::string> answers;
    std::vector<std::string> credentials;
    std::vector<std::string> codes;
    std::string browser_code;
    auto call = [&](const std::string& command, const Json& args = Json::object()) {
        auto answer = program().run(command, args);
        answers.push_back(answer ? to_json_text(*answer) : answer.error().text);
        return answer;
    };
    auto keep_credential_and_sign_out = [&] {
        const auto credential = stored_credential(account);
        EXPECT_TRUE(credential) << "no credential after a sign-in";
        if (credential) credentials.push_back(*credential);
        auto status = call("cloud_auth_status");
        ASSERT_TRUE(status) << status.error().text;
        EXPECT_TRUE(call("cloud_auth_logout", {{"expectedGeneration", (*status)["generation"]}}));
    };

    TempDir capture_folder;
    std::string printed;
    {
        OutputCapture capture(capture_folder.path());

        // Refused attempts carry the secrets too.
        EXPECT_FALSE(call("cloud_auth_password", {{"email", "nobody@example.com"}, {"password", password}}));
        EXPECT_FALSE(call("cloud_auth_password", {{"email", email}, {"password", password + "!"}}));

        EXPECT_TRUE(call("cloud_auth_password", {{"email", email}, {"password", password}}));
        keep_credential_and_sign_out();

        auto challenge = call("cloud_auth_request", {{"email", email}});
        ASSERT_TRUE(challenge) << challenge.error().text;
        const std::string code = mailbox_code(email);
        codes.push_back(code);
        const std::string wrong = code == "00000000" ? "11111111" : "00000000";
        EXPECT_FALSE(call("cloud_auth_verify", {{"challenge", (*challenge)["challenge"]}, {"token", wrong}}));
        EXPECT_TRUE(call("cloud_auth_verify", {{"challenge", (*challenge)["challenge"]}, {"token", code}}));
        keep_credential_and_sign_out();

        {
            auto started = call("cloud_auth_browser_start", {{"language", "zh-CN"}});
            ASSERT_TRUE(started) << started.error().text;
            auto finish = program().start("cloud_auth_browser_finish");
            const CallbackVisit visit = play_browser(started->value("url", ""), email, password);
            if (const auto at = visit.target.find("?code="); at != std::string::npos) {
                browser_code = visit.target.substr(at + 6);
            }
            auto finished = Program::answer_of(finish->wait(kAnswerBound));
            answers.push_back(finished ? to_json_text(*finished) : finished.error().text);
            answers.push_back(visit.response);
            EXPECT_TRUE(finished) << finished.error().text;
            keep_credential_and_sign_out();
        }
        printed = capture.restore();
    }
    ASSERT_EQ(credentials.size(), 3u);
    ASSERT_EQ(codes.size(), 1u);

    std::vector<Source> everywhere = {
        {"this process's output", printed},
        {"the service's standard error", service_stderr()},
        {"the service's request log", to_json_text(control("GET", "/__test/requests"))},
    };
    for (std::size_t i = 0; i < answers.size(); ++i) everywhere.push_back({"answer " + std::to_string(i), answers[i]});
    for (auto& file : files_under(program_data_->path())) everywhere.push_back(std::move(file));
    // The service keeps the mailed codes in its mailbox; nothing else of
    // these in its folder.
    const fs::path mailbox = service_data() / "mailbox";
    std::vector<Source> service_files = files_under(service_data());

    std::vector<std::string> anywhere_forbidden = credentials;
    anywhere_forbidden.push_back(password);
    if (!browser_code.empty()) anywhere_forbidden.push_back(browser_code);
    auto check = [&](const Source& source, bool in_mailbox) {
        for (const std::string& secret : anywhere_forbidden) {
            EXPECT_EQ(source.text.find(secret), std::string::npos) << "a secret in " << source.name;
        }
        if (!in_mailbox) {
            for (const std::string& code : codes) {
                EXPECT_FALSE(holds_code(source.text, code)) << "the code in " << source.name;
            }
        }
    };
    for (const Source& source : everywhere) check(source, false);
    for (const Source& source : service_files) check(source, source.name.rfind(mailbox.string() + "/", 0) == 0);
    // The mailbox is where the code is: the search does find what is there.
    EXPECT_TRUE(std::any_of(service_files.begin(), service_files.end(),
                            [&](const Source& s) { return holds_code(s.text, codes[0]); }));

    const std::vector<std::string> challenges = browser_challenges(service_data() / "cloud.sqlite3");
    ASSERT_EQ(challenges.size(), 1u);
    for (const auto* sources : {&everywhere, &service_files}) {
        for (const Source& source : *sources) {
            EXPECT_EQ(preimages_of(source.text, challenges[0]), std::vector<std::string>()) << "the verifier in "
                                                                                            << source.name;
        }
    }
}

}  // namespace
}  // namespace pw::testing
