#include "service/options.h"

#include <cstdlib>
#include <string_view>

namespace pw::service {
namespace {

constexpr std::string_view kUsage =
    "usage: plumweft-cloud --data-dir D [--https-port P] [--http-port Q] [--host H] [--ui-dir U] [--connections N] "
    "[--test-control]";

tl::unexpected<Error> usage(std::string_view what) {
    return fail(std::string(what) + "\n" + std::string(kUsage));
}

std::optional<int> port_of(std::string_view text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    return port;
}

}  // namespace

Result<ServiceOptions> parse_options(std::span<const char* const> args) {
    ServiceOptions options;
    bool have_data_dir = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--test-control") {
            options.test_control = true;
            continue;
        }
        if (i + 1 >= args.size()) return usage("missing value for " + std::string(arg));
        const std::string_view value = args[++i];
        if (arg == "--data-dir") {
            options.data_dir = value;
            have_data_dir = !value.empty();
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--ui-dir") {
            options.ui_dir = std::filesystem::path(value);
        } else if (arg == "--connections") {
            const auto count = port_of(value);  // the same digits and range serve
            if (!count || *count < 64) return usage("bad connection count " + std::string(value));
            options.connections = unsigned(*count);
        } else if (arg == "--https-port" || arg == "--http-port") {
            const auto port = port_of(value);
            if (!port) return usage("bad port " + std::string(value));
            if (arg == "--https-port") {
                options.https_port = *port;
            } else {
                options.http_port = *port;
            }
        } else {
            return usage("unknown option " + std::string(arg));
        }
    }
    if (!have_data_dir) return usage("--data-dir is required");
    return options;
}

}  // namespace pw::service
