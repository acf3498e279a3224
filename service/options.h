#pragma once
// plumweft-cloud --data-dir D [--https-port P] [--http-port Q] [--host H]
//                [--ui-dir U] [--connections N] [--updates-dir D] [--print-mail] [--test-control] | --help

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace pw::service {

inline constexpr int kDefaultHttpsPort = 47443;

struct ServiceOptions {
    std::filesystem::path data_dir;
    std::string host = "127.0.0.1";
    int https_port = kDefaultHttpsPort;
    std::optional<int> http_port;
    std::optional<std::filesystem::path> ui_dir;  // none: the embedded UI
    std::optional<unsigned> connections;          // each listener's limit; none: the listener's own
    std::optional<std::filesystem::path> updates_dir;  // none: no update routes
    bool test_control = false;
    // Each delivered message is also printed on standard error (codes
    // included): a local service's sign-up without reading mailbox/ files.
    bool print_mail = false;
    // Only the usage is asked for; nothing else is read.
    bool help = false;
};

// Failure text: a usage line naming what was wrong.
Result<ServiceOptions> parse_options(std::span<const char* const> args);

// What --help prints.
std::string_view service_usage();

}  // namespace pw::service
