#pragma once
// TLS for tests that talk HTTPS over 127.0.0.1: a certificate authority made
// fresh for each test run (nothing is trusted from one run to the next), leaf
// certificates it issues, and a small HTTPS peer whose answers each test
// scripts (status, body, delay, oversize, redirect, connection closed
// mid-body). A connection trap stands in for a proxy that must never be used.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace httplib {
class SSLServer;
}

namespace pw::testing {

struct LeafOptions {
    std::string ip = "127.0.0.1";     // the subjectAltName IP address
    std::vector<std::string> dns_names;  // further subjectAltName names
    long valid_from_seconds = -3600;  // relative to now
    long valid_until_seconds = 86400;

    static LeafOptions for_ip(std::string ip) {
        LeafOptions options;
        options.ip = std::move(ip);
        return options;
    }
    static LeafOptions expired() {
        LeafOptions options;
        options.valid_from_seconds = -7200;
        options.valid_until_seconds = -3600;
        return options;
    }
};

struct LeafFiles {
    std::filesystem::path cert_file;
    std::filesystem::path key_file;
};

// A CA (EC P-256) whose PEM certificate is ca_file(); its files live in a
// temporary folder for the object's life.
class TestPki {
public:
    explicit TestPki(std::string common_name = "Plumweft Test CA");
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& ca_file() const { return ca_file_; }
    LeafFiles issue_leaf(const LeafOptions& options = {});

private:
    struct Keys;
    TempDir dir_;
    std::unique_ptr<Keys> keys_;
    std::filesystem::path ca_file_;
    int issued_ = 0;
};

struct PeerReply {
    enum class Body { Whole, Chunked, CloseMidBody, Trickle };

    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the answer's head
    // CloseMidBody announces the whole length, sends half and drops the connection.
    // Trickle sends the body chunked, one byte each trickle_interval.
    Body mode = Body::Whole;
    std::chrono::milliseconds trickle_interval{0};

    static PeerReply json(std::string body, int status = 200) {
        PeerReply reply;
        reply.body = std::move(body);
        reply.status = status;
        return reply;
    }
    PeerReply&& with_header(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
    PeerReply&& with_delay(std::chrono::milliseconds d) && {
        delay = d;
        return std::move(*this);
    }
    PeerReply&& with_mode(Body m) && {
        mode = m;
        return std::move(*this);
    }
};

struct SeenRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::multimap<std::string, std::string> headers;  // names lower-case
    std::string body;
    int remote_port = 0;  // which connection it came on

    std::string header(const std::string& lower_name) const;
    bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

// Listens on 127.0.0.1 at a port of the system's choice. Unscripted paths
// answer 404 with an empty body.
class ScriptedHttpsPeer {
public:
    // A connection kept alive is closed, without a word, once it has been
    // idle for `idle_close`. It listens on `address` (in 127.0.0.0/8) at
    // `port`, or at a port of the system's choice for 0.
    explicit ScriptedHttpsPeer(const LeafFiles& leaf, std::chrono::seconds idle_close = std::chrono::seconds(5),
                               const std::string& address = "127.0.0.1", int port = 0);
    ~ScriptedHttpsPeer();
    ScriptedHttpsPeer(const ScriptedHttpsPeer&) = delete;
    ScriptedHttpsPeer& operator=(const ScriptedHttpsPeer&) = delete;

    int port() const { return port_; }
    std::string origin() const { return "https://" + address_ + ":" + std::to_string(port_); }

    // Every method on this exact path (query not included) gets the reply.
    void reply(const std::string& path, PeerReply reply);
    std::vector<SeenRequest> requests() const;

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::string address_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, PeerReply> replies_;
    std::vector<SeenRequest> seen_;
};

// A plain TCP listener on 127.0.0.1 that counts connections and closes each.
class ConnectionTrap {
public:
    ConnectionTrap();
    ~ConnectionTrap();
    ConnectionTrap(const ConnectionTrap&) = delete;
    ConnectionTrap& operator=(const ConnectionTrap&) = delete;

    int port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace pw::testing
