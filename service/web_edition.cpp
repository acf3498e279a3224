/*
 * Answers requests for the web UI with a file and its headers, from the embedded table or from a
 * folder. Both sources finish in add_common_headers, which extends a content security policy that
 * must already be in place. Neither serve method consults is_reserved_path, so a caller has to do
 * that before letting the application page stand in for unknown paths.
 */
#include "service/web_edition.h"

#include "core/atomic_file.h"
#include "core/percent_decode.h"
#include "web_assets/content_security_policy.h"
#include "web_assets/web_asset_types.h"
#include "web_assets/web_assets.h"

namespace pw::service {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxUiFile = 64u << 20;

// Call it once per file and after the policy header is set: "default-src 'self'" becomes
// "default-src 'self'; frame-ancestors 'none'", while a file without a policy gets none.
void add_common_headers(ServedFile& file) {
    // The web edition is an application, not pages to be indexed.
    file.headers.emplace_back("X-Robots-Tag", "noindex, nofollow");
    file.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // The desktop's page policy is shared; only a browser can be made to
    // frame the site, so the service adds that it never may be.
    for (auto& [name, value] : file.headers) {
        if (name == "Content-Security-Policy") value += "; frame-ancestors 'none'";
    }
}

class EmbeddedWebUi final : public WebUi {
public:
    Result<ServedFile> serve(std::string_view path) const override {
        auto served = TRY(serve_web_asset(embedded_web_assets(), path));
        ServedFile file{std::move(served.media_type), std::move(served.body), std::move(served.headers)};
        add_common_headers(file);
        return file;
    }
};

bool is_plain_relative(std::string_view rel) {
    if (rel.empty()) return false;
    std::size_t start = 0;
    // The bound is inclusive so that a trailing slash yields one last empty segment: "a/" is
    // refused, as are "/a" and "a//b", while "a/b.js" passes.
    while (start <= rel.size()) {
        std::size_t end = rel.find('/', start);
        if (end == std::string_view::npos) end = rel.size();
        const std::string_view segment = rel.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string_view::npos ||
            segment.find('\0') != std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

class FolderWebUi final : public WebUi {
public:
    explicit FolderWebUi(fs::path root) : root_(std::move(root)) {}

    Result<ServedFile> serve(std::string_view request_path) const override {
        // Decoding comes first, so the segment checks in read see the names that would reach the
        // file system.
        std::string path = percent_decode_path(request_path);
        while (!path.empty() && path.back() == '/') path.pop_back();
        std::string rel = path.empty() ? "index.html" : path.substr(path[0] == '/' ? 1 : 0);
        // "/help/" tries "help", "help.html", "help/index.html" and then "index.html". A path that
        // read refuses ends at the application page as well, so the error below is reached only
        // when index.html itself cannot be read.
        for (const std::string& candidate : {rel, rel + ".html", rel + "/index.html", std::string("index.html")}) {
            if (auto file = read(candidate)) return std::move(*file);
        }
        return fail("asset not found: " + std::string(request_path));
    }

private:
    // Any obstacle gives nullopt, which sends serve on to its next candidate.
    std::optional<ServedFile> read(const std::string& rel) const {
        if (!is_plain_relative(rel)) return std::nullopt;
        // Every step must be a plain folder or file inside the root: no links.
        fs::path at = root_;
        // For "a/b.css" this checks root/a and then root/a/b.css. A folder as the last step passes
        // here and is left to read_small_file.
        for (const auto& part : fs::path(rel)) {
            at /= part;
            auto kind = path_kind(at);
            if (!kind || (*kind != PathKind::Folder && *kind != PathKind::File)) return std::nullopt;
        }
        auto body = read_small_file(at, kMaxUiFile);
        if (!body) return std::nullopt;
        ServedFile file{std::string(web_asset_media_type(rel, *body)), std::move(*body), {}};
        // A prefix test, so a type with parameters such as "text/html; charset=utf-8" matches too.
        if (file.media_type.rfind("text/html", 0) == 0) {
            file.headers.emplace_back("Content-Security-Policy", content_security_policy());
        }
        add_common_headers(file);
        return file;
    }

    fs::path root_;
};

}  // namespace

std::unique_ptr<WebUi> embedded_web_ui() { return std::make_unique<EmbeddedWebUi>(); }

// Only index.html is checked, and only now. Files are read again on each request, so a rebuilt UI
// shows up without a restart.
Result<std::unique_ptr<WebUi>> folder_web_ui(const fs::path& root) {
    auto kind = path_kind(root / "index.html");
    if (!kind || *kind != PathKind::File) return fail("ui_dir_unusable");
    return std::unique_ptr<WebUi>(std::make_unique<FolderWebUi>(root));
}

bool is_reserved_path(std::string_view path) {
    for (std::string_view root : {"/api", "/auth", "/account", "/__test"}) {
        // The next character must be a slash or the end: "/api" and "/api/x" match, "/apiary" does
        // not. The path is compared as given, so a query must already be cut off.
        if (path.rfind(root, 0) == 0 && (path.size() == root.size() || path[root.size()] == '/')) return true;
    }
    return false;
}

}  // namespace pw::service
