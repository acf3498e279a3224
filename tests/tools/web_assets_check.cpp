// Checks the web UI table linked into this build and, with --serve PORT,
// serves it on 127.0.0.1 with the application scheme's rules so that the page
// can be looked at in a browser.

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "web_assets/web_assets.h"

namespace {

// Decompresses every entry and then looks up a few sample paths, stopping at the first failure;
// the result, 0 or 1, becomes the exit code in main.
int check(const pw::WebAssetTable& table) {
    size_t stored = 0, plain = 0;
    for (const auto& entry : table.entries) {
        auto body = pw::decompress_web_asset(table, entry);
        if (!body) {
            // The precision limits the read to the key's own length, so the key needs no
            // terminating null.
            std::fprintf(stderr, "broken entry %.*s\n", int(entry.key.size()), entry.key.data());
            return 1;
        }
        stored += entry.size;
        plain += body->size();
    }
    std::printf("embedded web UI: %zu entries, %zu bytes stored, %zu bytes plain\n", table.entries.size(), stored,
                plain);
    // Each path must get an answer, even the deep link and the missing script; which entry
    // answered is printed, not compared.
    for (const char* path : {"/", "/index.html", "/robots.txt", "/s/deep/link", "/assets/missing.js"}) {
        auto served = pw::serve_web_asset(table, path);
        if (!served) {
            std::fprintf(stderr, "%s: %s\n", path, served.error().text.c_str());
            return 1;
        }
        std::printf("  %-20s -> %.*s (%s, %zu bytes)\n", path, int(served->entry->key.size()),
                    served->entry->key.data(), served->media_type.c_str(), served->body.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto& table = pw::embedded_web_assets();
    // A table that fails the check is never served.
    if (int rc = check(table)) return rc;
    if (argc == 3 && std::string(argv[1]) == "--serve") {
        int port = std::atoi(argv[2]);
        httplib::Server server;
        // The pattern matches every path, leaving the choice between an asset and a 404 to
        // serve_web_asset.
        server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
            auto served = pw::serve_web_asset(table, req.path);
            if (!served) {
                res.status = 404;
                return;
            }
            for (const auto& [name, value] : served->headers) res.set_header(name, value);
            res.set_content(served->body, served->media_type);
        });
        std::printf("serving on http://127.0.0.1:%d/ (Ctrl-C stops)\n", port);
        // listen blocks, so without the flush a piped output could hold the address back while the
        // server runs.
        std::fflush(stdout);
        return server.listen("127.0.0.1", port) ? 0 : 1;
    }
    return 0;
}
