/*
 * Downloads an offered package to a file and checks its signature on the way.
 * download_update_package prepares the verifier and the staging folder, then hands both to
 * download_into, whose sink writes each chunk to disk and feeds it to the verifier. The sink can
 * only answer yes or no, so it leaves its reason in refusal for the code after send. The trusted
 * comment is filled in last, once the verifier has finished.
 */
#include "desktop/updates/update_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace pw {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kProgressStep = 256 * 1024;

class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

bool write_all(int fd, std::string_view bytes) {
    // A write may take just part of the bytes, so the loop goes on with the rest, and one
    // interrupted by a signal is tried again.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

Result<DownloadedPackage> download_into(const std::shared_ptr<const CloudHttpClient>& client,
                                        const OfferedUpdate& update, MinisignVerifier& verifier,
                                        const fs::path& staging, const DownloadEvents& events,
                                        std::chrono::milliseconds whole) {
    const fs::path file = staging / ("plumweft-" + update.version + "-" + std::string(kUpdatePlatform) + ".tar.xz");
    // O_EXCL and O_NOFOLLOW make the open fail if the name already exists, even as a symlink, so
    // nothing already there is written to.
    OwnedFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return fail("download: " + std::error_code(errno, std::generic_category()).message());

    std::string refusal;
    std::uint64_t received = 0, unreported = 0;
    BodySink sink;
    sink.head = [&](std::uint16_t status, std::optional<std::uint64_t> announced) {
        if (status != 200) {
            refusal = "download: status " + std::to_string(status);
            return false;
        }
        if (announced && *announced != update.size) {
            refusal = "download: the package's size differs from the manifest's";
            return false;
        }
        if (events.started) events.started(announced);
        return true;
    };
    sink.chunk = [&](std::string_view chunk) {
        if (!write_all(fd.get(), chunk)) {
            refusal = "download: " + std::error_code(errno, std::generic_category()).message();
            return false;
        }
        verifier.update(chunk);
        received += chunk.size();
        unreported += chunk.size();
        // With chunks of 100 KiB the third brings the count to 300 KiB, which is reported as one
        // event, and counting starts again at zero.
        if (unreported >= kProgressStep && events.progress) {
            events.progress(unreported);
            unreported = 0;
        }
        return true;
    };

    CloudRequest request = TRY(build_origin_request(client, "GET", update.package_path));
    request.set_response_limit(static_cast<size_t>(update.size))
        .set_transfer_limits(TransferLimits{std::chrono::seconds(10), 1, std::chrono::duration_cast<std::chrono::seconds>(whole), whole})
        .stream_body_to(std::move(sink));
    auto response = std::move(request).send();
    // The sink's own reason comes first, as it says more than the error of a transfer it stopped.
    if (!refusal.empty()) return fail(refusal);
    if (!response) return fail("download: " + response.error().text);
    if (response->body_state != CloudResponse::Body::Complete) return fail("download: the package did not arrive whole");
    if (response->status != 200) return fail("download: status " + std::to_string(response->status));
    // An answer need not announce a length, so the bytes counted are compared as well.
    if (received != update.size) return fail("download: the package's size differs from the manifest's");
    if (unreported > 0 && events.progress) events.progress(unreported);
    if (::fsync(fd.get()) != 0) return fail("download: " + std::error_code(errno, std::generic_category()).message());
    // A signature over the whole file can be judged only after the last chunk; until this succeeds
    // no package is returned.
    TRY(verifier.finish());
    return DownloadedPackage{staging, file, {}};
}

}  // namespace

Result<DownloadedPackage> download_update_package(std::shared_ptr<const CloudHttpClient> client,
                                                  const OfferedUpdate& update, const MinisignKey& key,
                                                  const InstallLayout& layout, RandomSource& random,
                                                  const DownloadEvents& events, std::chrono::milliseconds whole) {
    if (update.size == 0 || update.size > kUpdatePackageLimit) return fail("download: the package is too large");
    // The signature text and the key are tried before staging is touched, so a bad one costs no
    // folder and no request.
    const MinisignSignature signature = TRY(parse_minisign_signature(update.signature));
    MinisignVerifier verifier = TRY(MinisignVerifier::start(key, signature));
    clear_staging(layout);
    const fs::path staging = TRY(make_staging_folder(layout, random));
    auto downloaded = download_into(client, update, verifier, staging, events, whole);
    if (!downloaded) {
        // The file is already closed, since download_into has returned. The error code overload
        // keeps a failed removal from throwing and hiding the download's error.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return downloaded;
    }
    downloaded->trusted_comment = signature.trusted_comment;
    return downloaded;
}

}  // namespace pw
