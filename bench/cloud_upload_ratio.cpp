// Sending a 256 MiB media file through the dispatcher (its descriptor, then
// 32 part calls) against the curl tool PUTting the same 32 parts into a
// second reservation on the same service: one connection kept alive, the
// same headers, the run's CA. A figure, never pass or fail: the median of
// 5 alternating rounds as curl time / our time, with a goal of at least 0.5.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cloud/credential_store.h"
#include "cloud/identifiers.h"
#include "cloud_sign_in/sign_in_fixture.h"
#include "core/sha256.h"
#include "support/patterned_bytes.h"
#include "support/temp_dir.h"

namespace {

using namespace pw;
using namespace pw::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Signs one program in to a locally started service, lays the same bytes out as one media file and
// as separate part files, and times two senders against each other. The Bench constructor does all
// the shared setup, and its account, generation and credential feed both sides. Each round then
// calls ours() and theirs(), which take a fresh reservation before their clocks start. A failed
// step ends the run through give_up, so the printed medians come from complete rounds.
constexpr std::uint64_t kPartBytes = 8388608;
constexpr std::uint32_t kParts = 32;
// 32 parts of 8,388,608 bytes make 268,435,456 with no shorter last part, so a part's offset is
// simply its index times the part size.
constexpr std::uint64_t kFileBytes = kPartBytes * kParts;
constexpr int kRounds = 5;
constexpr const char* kStoredName = "5c1e2d3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.mp4";
constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassword = "bench upload 1";

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "cloud_upload_ratio: %s\n", why.c_str());
    std::exit(1);
}

// Takes a copy, so sorting leaves the caller's order alone. Five rounds give index 2, the true
// middle; an even count would give the upper of the two middle values. The list must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double timed_ms(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void write_whole(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) give_up("cannot write " + path.string());
}

// Quoted for a curl config file.
std::string config_text(std::string_view text) {
    // Quotes and backslashes get a backslash in front, so a"b becomes "a\"b" and the value cannot
    // end early inside the config file.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

class Bench {
public:
    // The order matters: the account must exist before the quota and the sign-in, and the sign-in
    // must succeed before the credential can be read. The file comes last because its folder is
    // named after the account.
    Bench()
        : service_(dir_.path() / "service"),
          control_(service_.origin(), service_.ca_file().string()),
          credentials_(std::make_shared<FakeCredentialStore>()) {
        account_ = control(control_, "POST", "/__test/accounts", {{"email", kEmail}, {"password", kPassword}})
                       .value("accountId", "");
        // Ten reservations of the file stay reserved until the run ends.
        control(control_, "POST", "/__test/quota", {{"accountId", account_}, {"quotaBytes", 20'000'000'000}});
        fs::create_directories(dir_.path() / "program");
        program_ = std::make_unique<Program>(dir_.path() / "program", credentials_, service_);
        auto status = program_->run("cloud_auth_password", {{"email", kEmail}, {"password", kPassword}});
        if (!status) give_up("sign-in failed: " + status.error().text);
        // The upload calls pass this back as expectedGeneration, so it has to come from this
        // sign-in.
        generation_ = status->value("generation", std::uint64_t{0});
        credential_ = stored_credential();
        prepare_file();
    }

    // Descriptor and 32 parts through the dispatcher, into a fresh reservation.
    double ours() {
        // Reserved before the clock starts, as in theirs(), so the figure holds only the
        // descriptor and the parts.
        const std::string upload = reserve();
        return timed_ms([&] {
            // A second clock inside the first: the descriptor's time is recorded separately but
            // still counts towards the total.
            const auto described_from = Clock::now();
            auto info = program_->run("cloud_asset_info", {{"expectedGeneration", generation_},
                                                           {"assetId", kStoredName},
                                                           {"source", "cloud"}});
            // The count is checked here because the loop below indexes the list up to entry 31.
            if (!info || (*info)["parts"].size() != kParts) give_up("cloud_asset_info failed");
            descriptor_ms_.push_back(std::chrono::duration<double, std::milli>(Clock::now() - described_from).count());
            // Part numbers start at 1 and the list at 0: part 1 takes the digest in entry 0, part
            // 32 the one in entry 31.
            for (std::uint32_t n = 1; n <= kParts; ++n) {
                auto sent = program_->run("cloud_asset_upload_part",
                                          {{"expectedGeneration", generation_},
                                           {"assetId", kStoredName},
                                           {"source", "cloud"},
                                           {"uploadId", upload},
                                           {"partNumber", n},
                                           {"sha256", (*info)["parts"][n - 1]["sha256"]}});
                if (!sent) give_up("cloud_asset_upload_part failed: " + sent.error().text);
            }
        });
    }

    // The same 32 parts by one curl process over one kept-alive connection.
    double theirs() {
        const std::string upload = reserve();
        // Writing the config is setup too and stays outside the timing, while starting the shell
        // and curl falls inside it.
        const fs::path config = write_curl_config(upload);
        std::string codes;
        const double ms = timed_ms([&] {
            const std::string command = "curl --silent --show-error --config '" + config.string() + "'";
            FILE* pipe = ::popen(command.c_str(), "r");
            if (pipe == nullptr) give_up("cannot start curl");
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) codes += buffer;
            // The output has been read to its end by now, so curl cannot be stuck on a full pipe
            // while pclose waits for it.
            if (::pclose(pipe) != 0) give_up("curl failed");
        });
        // curl exits with 0 even when the server answers with an HTTP error, so success is judged
        // by the printed codes: exactly 32 lines of 200.
        std::string expected;
        for (std::uint32_t n = 0; n < kParts; ++n) expected += "200\n";
        if (codes != expected) give_up("curl's parts were not all accepted:\n" + codes);
        return ms;
    }

    // How much of our time went to the descriptor (hashing the whole file).
    double descriptor_ms() const { return median(descriptor_ms_); }

private:
    // Reads what the sign-in stored, under the name made from the account and this program's
    // device id, so that curl sends the program's own credential.
    std::string stored_credential() {
        auto account = check_account_id(account_);
        if (!account || !program_->cloud()) give_up("no cloud context");
        auto secret = credentials_->secret_of(credential_entry_name(*account, (*program_->cloud())->device_id()));
        if (!secret) give_up("no stored credential");
        return *secret;
    }

    void prepare_file() {
        const fs::path media = dir_.path() / "program" / "cloud-v1" / "production" / account_ / "assets";
        fs::create_directories(media);
        fs::create_directories(dir_.path() / "parts");
        const std::string file = patterned_bytes(kFileBytes, 17);
        write_whole(media / kStoredName, file);
        for (std::uint32_t n = 1; n <= kParts; ++n) {
            // A view into the file's bytes, not a copy. Part 1 starts at 0, and part 32 starts at
            // 260,046,848 and ends exactly at the file's end.
            const std::string_view part = std::string_view(file).substr((n - 1) * kPartBytes, kPartBytes);
            write_whole(part_path(n), part);
            part_digests_.push_back(sha256_hex(part));
        }
    }

    fs::path part_path(std::uint32_t n) const { return dir_.path() / "parts" / std::to_string(n); }

    std::string reserve() {
        // Counts across all calls, so each reservation carries its own mutation id; the first ends
        // in 000000000001. The fixed 24 characters and 12 digits fill the buffer with its closing
        // null.
        static int mutation = 0;
        char id[37];
        std::snprintf(id, sizeof id, "7b2c3d4e-5f6a-4b7c-8d9e-%012d", ++mutation);
        const WebAnswer answer =
            control_.json("POST", std::string(kApiPrefix) + "/assets/uploads", {{"mutationId", id}, {"bytes", kFileBytes}},
                          {"Authorization: Bearer " + credential_, "X-Plumweft-Client: native-v1"});
        // An answer that is not JSON is treated as an empty object, so it ends in the same message
        // as a missing uploadId, with the status and body shown.
        const std::string upload = answer.json().value_or(Json::object()).value("uploadId", "");
        if (upload.empty()) give_up("no reservation: " + std::to_string(answer.status) + " " + answer.body);
        return upload;
    }

    // The credential goes in a private file, never on curl's command line.
    fs::path write_curl_config(const std::string& upload) const {
        const fs::path config = dir_.path() / "curl.config";
        std::string text;
        for (std::uint32_t n = 1; n <= kParts; ++n) {
            // curl forgets per-transfer options at "next", which is why the CA, output and headers
            // are written again for each part.
            if (n > 1) text += "next\n";
            text += "url = " + config_text(service_.origin() + std::string(kApiPrefix) + "/assets/uploads/" + upload +
                                           "/parts/" + std::to_string(n)) + "\n";
            text += "upload-file = " + config_text(part_path(n).string()) + "\n";
            text += "cacert = " + config_text(service_.ca_file().string()) + "\n";
            // Response bodies are thrown away so that only the status codes reach the pipe
            // theirs() reads.
            text += "output = \"/dev/null\"\n";
            text += "write-out = \"%{http_code}\\n\"\n";
            // "Expect:" without a value stops curl from adding its own Expect header and waiting
            // for a go-ahead before sending a body.
            for (const std::string& header :
                 {"Authorization: Bearer " + credential_, std::string("X-Plumweft-Client: native-v1"),
                  std::string("Accept: application/json"), std::string("Content-Type: application/octet-stream"),
                  "X-Content-SHA256: " + part_digests_[n - 1], std::string("Expect:")}) {
                text += "header = " + config_text(header) + "\n";
            }
        }
        // Mode 0600 applies when the file is first created; later rounds truncate and refill the
        // same file with their own upload id.
        const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            give_up("cannot write the curl config");
        }
        ::close(fd);
        return config;
    }

    // Members are built in this order and destroyed in reverse: the service needs the folder, the
    // control client needs the service's origin and CA, and the program is gone before the service
    // it talks to.
    TempDir dir_;
    ServiceProcess service_;
    WebClient control_;
    std::shared_ptr<FakeCredentialStore> credentials_;
    std::unique_ptr<Program> program_;
    std::string account_;
    std::uint64_t generation_ = 0;
    std::string credential_;
    // Digest of part n at index n - 1, filled once by prepare_file and sent by curl as a header.
    std::vector<std::string> part_digests_;
    std::vector<double> descriptor_ms_;
};

}  // namespace

int main() {
    Bench bench;
    std::vector<double> ours;
    std::vector<double> theirs;
    for (int round = 0; round < kRounds; ++round) {
        // Which side goes first alternates, so neither always meets a warm cache.
        if (round % 2 == 0) {
            ours.push_back(bench.ours());
            theirs.push_back(bench.theirs());
        } else {
            theirs.push_back(bench.theirs());
            ours.push_back(bench.ours());
        }
    }
    // The ratio is taken between the two medians, not round by round. With ours at 1000 ms and
    // curl at 600 ms it is 0.6, which meets the goal; above 1 means ours was faster.
    const double o = median(ours);
    const double c = median(theirs);
    std::printf("cloud upload 256 MiB  ours %9.1f ms (descriptor %.1f ms)  curl %9.1f ms  ratio %.3f (goal >= 0.5)\n", o,
                bench.descriptor_ms(), c, c / o);
    return 0;
}
