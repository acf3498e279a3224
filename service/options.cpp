/*
 * Turns the command line into a ServiceOptions value or a failure whose text holds the reason and
 * the short usage. parse_options() reads the arguments twice: a first pass looks for a request for
 * help, which wins over everything else, and a second takes the options from left to right, so a
 * repeated option keeps its last value. Numbers go through port_of(), and failures through
 * usage(). The short usage also opens the text service_usage() gives for --help.
 */
#include "service/options.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace pw::service {
namespace {

constexpr std::string_view kUsage =
    "usage: plumweft-cloud --data-dir D [--https-port P] [--http-port Q] [--host H] [--ui-dir U] [--connections N]\n"
    "                      [--updates-dir D] [--print-mail] [--test-control]\n"
    "       plumweft-cloud --help";

constexpr std::string_view kHelp =
    "\n"
    "The Plumweft cloud service: accounts, cloud canvases and media, its own sign-in and account\n"
    "pages, and the web edition, over HTTPS with a certificate authority of its own.\n"
    "\n"
    "  --data-dir D      folder of its data (created when missing): the database, media parts,\n"
    "                    tls/ (tls/ca.pem is the authority a browser has to trust) and mailbox/,\n"
    "                    where each e-mail it sends (sign-in and sign-up codes) lands as a file\n"
    "  --https-port P    HTTPS port (default 47443; 0 lets the system choose)\n"
    "  --http-port Q     also serve plain HTTP on this port\n"
    "  --host H          address to listen on (default 127.0.0.1)\n"
    "  --ui-dir U        serve the web edition from this folder instead of the built-in one\n"
    "  --connections N   each listener's connection limit (default: the listener's own)\n"
    "  --updates-dir D   serve the update manifest D/stable.json and the packages in D/packages/\n"
    "  --print-mail      also print each delivered e-mail, code included, on standard error\n"
    "  --test-control    offer the test-control API (for test suites only)\n"
    "  --help            print this and exit\n"
    "\n"
    "Once it listens it prints one JSON line: {\"https\", \"http\", \"ca\", \"origin\"}.\n"
    "SIGTERM or SIGINT stops it.\n";

tl::unexpected<Error> usage(std::string_view what) {
    return fail(std::string(what) + "\n" + std::string(kUsage));
}

// Reads a plain decimal number from 0 to 65535; signs, blanks and empty text give none. The limit
// of five characters keeps the value at 99999 at most, so int cannot overflow: 65535 passes, 65536
// fails the last check, and 000080 is refused for its length.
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

std::string_view service_usage() {
    // Built on the first call and kept until the program ends, so the returned view stays valid.
    static const std::string text = std::string(kUsage) + "\n" + std::string(kHelp);
    return text;
}

Result<ServiceOptions> parse_options(std::span<const char* const> args) {
    ServiceOptions options;
    bool have_data_dir = false;
    // Looks at values too: --host --help asks for help.
    for (std::string_view arg : args) {
        if (arg == "--help" || arg == "-h") {
            ServiceOptions help;
            help.help = true;
            return help;
        }
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--test-control") {
            options.test_control = true;
            continue;
        }
        if (arg == "--print-mail") {
            options.print_mail = true;
            continue;
        }
        // What is left takes a value, known or not, so --bogus as the last argument is reported as
        // a missing value, and --bogus x as an unknown option.
        if (i + 1 >= args.size()) return usage("missing value for " + std::string(arg));
        const std::string_view value = args[++i];
        if (arg == "--data-dir") {
            options.data_dir = value;
            // An empty folder name counts as none, even after an earlier good one.
            have_data_dir = !value.empty();
        } else if (arg == "--host") {
            options.host = value;
        } else if (arg == "--ui-dir") {
            options.ui_dir = std::filesystem::path(value);
        } else if (arg == "--updates-dir") {
            if (value.empty()) return usage("--updates-dir needs a folder");
            options.updates_dir = std::filesystem::path(value);
        } else if (arg == "--connections") {
            const auto count = port_of(value);  // the same digits and range serve
            // 64 to 65535 is accepted here; 0, which a port may be, is refused.
            if (!count || *count < 64) return usage("bad connection count " + std::string(value));
            options.connections = unsigned(*count);
        } else if (arg == "--https-port" || arg == "--http-port") {
            const auto port = port_of(value);
            if (!port) return usage("bad port " + std::string(value));
            if (arg == "--https-port") {
                options.https_port = *port;
            } else {
                // Being set is what asks for plain HTTP, so 0 is not the same as none.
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
