#pragma once
// The real plumweft-cloud as a child process: started on free loopback ports
// with a data folder of the test's, its JSON start line read, stopped with
// SIGTERM (a clean exit is part of what is checked).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pw::testing {

class ServiceProcess {
public:
    ServiceProcess(std::filesystem::path data_dir, std::vector<std::string> extra_args = {"--test-control"});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    int https_port() const { return https_port_; }
    int http_port() const { return http_port_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(https_port_); }
    std::string http_origin() const { return "http://127.0.0.1:" + std::to_string(http_port_); }
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::string& start_line() const { return start_line_; }

    // SIGTERM and wait; the exit status (0 for a clean stop).
    int stop();

private:
    pid_t pid_ = -1;
    int https_port_ = 0;
    int http_port_ = 0;
    std::filesystem::path ca_file_;
    std::string start_line_;
};

}  // namespace pw::testing
