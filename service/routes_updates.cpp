// The update service's stand-in, with --updates-dir D: the manifest
// D/stable.json at /updates/v2/stable.json and the packages D/packages/<name>
// at /updates/v2/packages/<name>, names of letters, digits, ".", "_" and "-"
// that do not begin with "." (nothing else reaches the folder). Under test
// control a test publishes a release into the folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

#include "core/unique_fd.h"
#include "service/routes.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;

// The first character may not be ".", which rules out ".." and hidden files, and "/" is not
// allowed at all, so a name stays one entry of the packages folder. One character plus up to 199
// more gives at most 200. Serving and publishing use the same pattern.
constexpr std::string_view kPackageName = "[A-Za-z0-9_-][A-Za-z0-9._-]{0,199}";

// Serves a file by position through pread, so reads do not depend on a shared file offset. It owns
// the descriptor and closes it when the last holder of the source lets go. A count of 0 or a short
// one is passed on; a failed read gives -1.
class FileSource final : public ResponseBodySource {
public:
    explicit FileSource(UniqueFd file) : file_(std::move(file)) {}
    std::int64_t read(std::uint64_t offset, char* out, std::size_t size) override {
        const ssize_t got = ::pread(file_.get(), out, size, off_t(offset));
        return got >= 0 ? got : -1;
    }

private:
    UniqueFd file_;
};

Result<Reply> not_found() { return fail_with(404, "not_found"); }

Result<Reply> manifest_reply(const fs::path& folder) {
    // Opened anew for each request, so a published manifest shows at once; with none in the folder
    // the answer is 404.
    std::ifstream in(folder / "stable.json", std::ios::binary);
    if (!in) return not_found();
    Reply reply;
    reply.text.assign(std::istreambuf_iterator<char>(in), {});
    reply.content_type = "application/json";
    return reply;
}

Result<Reply> package_reply(const fs::path& folder, const std::string& name) {
    // O_NOFOLLOW refuses a name that is a symbolic link. The type and size are then asked of the
    // open descriptor, not the path, so they belong to the very file that is sent even if the name
    // is replaced meanwhile. A directory answers 404.
    UniqueFd file(::open((folder / "packages" / name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_found();
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.source = std::make_shared<FileSource>(std::move(file));
    reply.source_length = std::uint64_t(st.st_size);
    return reply;
}

}  // namespace

void add_update_routes(RouteList& routes, const fs::path& folder) {
    // The folder is captured by value, so the routes do not depend on the caller's path object.
    routes.push_back({Method::Get, "/updates/v2/stable\\.json",
                      [folder](const HttpRequest&) { return manifest_reply(folder); }});
    routes.push_back({Method::Get, "/updates/v2/packages/(" + std::string(kPackageName) + ")",
                      [folder](const HttpRequest& req) { return package_reply(folder, req.matches.at(1)); }});
}

// Packages are copied first and the manifest is put in place last, so a new manifest does not
// appear before the packages published with it. A refused package ends the call with the old
// manifest still there.
Result<void> publish_update(const fs::path& folder, const Json& manifest, const Json& packages) {
    if (!manifest.is_object() || !packages.is_object()) return fail_with(400, "invalid_request");
    std::error_code error;
    fs::create_directories(folder / "packages", error);
    if (error) return fail_with(500, "internal");
    for (const auto& [name, source] : packages.items()) {
        const std::regex allowed{std::string(kPackageName)};
        if (!source.is_string() || !std::regex_match(name, allowed)) return fail_with(400, "invalid_request");
        const fs::path target = folder / "packages" / name;
        // copy_file refuses an existing target, so the old package is removed first. A download
        // under way keeps reading the old file through its open descriptor.
        fs::remove(target, error);
        fs::copy_file(source.get<std::string>(), target, error);
        if (error) return fail_with(400, "invalid_request");
    }
    const fs::path temporary = folder / ".stable.json.tmp";
    // The stream is a temporary object, flushed and closed at the end of this statement, before
    // the rename. The file lies in the same folder, so the rename replaces the manifest in one
    // step and a reader sees the old or the new one whole.
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << to_json_text(manifest);
    fs::rename(temporary, folder / "stable.json", error);
    if (error) return fail_with(500, "internal");
    return {};
}

// Takes away only the manifest; the packages stay and can still be fetched by name. Withdrawing
// when nothing is published is no error.
Result<void> withdraw_update(const fs::path& folder) {
    std::error_code error;
    fs::remove(folder / "stable.json", error);
    return {};
}

}  // namespace pw::service
