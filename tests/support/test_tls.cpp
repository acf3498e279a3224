/*
 * Issues short-lived certificates into a temporary folder and runs the loopback servers that tests
 * connect to. A leaf from TestPki supplies the certificate and key files a ScriptedHttpsPeer loads
 * when it is built, while clients verify against the CA file. The peer's worker threads log each
 * request they handle and look up its scripted reply, sharing both tables with the test thread
 * under one mutex. Setup failures throw from the constructors, and both servers stop and join
 * their thread on destruction.
 */
#include "support/test_tls.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <httplib.h>
#include <openssl/crypto.h>

#include "service/certificates.h"

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

using service::Authority;
using service::CertPtr;
using service::KeyPtr;
using service::Validity;

[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("test TLS kit: ") + what); }

// Unwraps a Result by moving its value out, or throws with the error's text, so setup code can
// chain calls without checking each.
template <class T>
T or_die(Result<T> made) {
    if (!made) die(made.error().text.c_str());
    return std::move(*made);
}

// Takes the text by value so that it can wipe its own copy, which may hold a private key. The wipe
// comes before the checks, so a short write does not skip it.
void write_pem(const fs::path& path, std::string pem) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) die("open PEM file");
    const bool ok = std::fwrite(pem.data(), 1, pem.size(), f) == pem.size();
    OPENSSL_cleanse(pem.data(), pem.size());
    // Buffered bytes may fail only when flushed, so fclose counts too. It is tested first, which
    // closes the file even after a short write.
    if (std::fclose(f) != 0 || !ok) die("write PEM");
}

// The connections this process accepted on `port`: connected sockets whose local
// end is that port. Clients' own sockets to it have an ephemeral local port.
std::vector<int> accepted_connections(int port) {
    std::vector<int> found;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return found;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        // Skips the standard streams and the descriptor of this listing itself. The entries "."
        // and ".." become 0 through atoi and fall out here as well.
        if (fd <= 2 || fd == ::dirfd(fds)) continue;
        sockaddr_in local{};
        sockaddr_in remote{};
        socklen_t local_len = sizeof local;
        socklen_t remote_len = sizeof remote;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 || local.sin_family != AF_INET ||
            ntohs(local.sin_port) != port) {
            continue;
        }
        // A listening socket has the same local port but no peer, so getpeername fails on it and
        // it is left out.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) == 0) found.push_back(fd);
    }
    ::closedir(fds);
    return found;
}

}  // namespace

struct TestPki::Keys {
    Authority ca;
};

TestPki::TestPki(std::string common_name) : keys_(std::make_unique<Keys>()) {
    // The CA's validity runs to two days, past the one day a default leaf gets, so such a leaf
    // does not outlive its issuer.
    keys_->ca = or_die(service::new_authority(common_name, Validity{-3600, 2 * 86400}));
    ca_file_ = dir_ / "ca.pem";
    // Only the certificate is written out; the CA's key stays in memory for issue_leaf.
    write_pem(ca_file_, or_die(service::pem_of_cert(keys_->ca.cert.get())));
}

// Defined here because unique_ptr needs the complete Keys type to destroy it.
TestPki::~TestPki() = default;

LeafFiles TestPki::issue_leaf(const LeafOptions& options) {
    KeyPtr key = or_die(service::new_key());
    const Validity validity{options.valid_from_seconds, options.valid_until_seconds};
    std::string alt_names = "IP:" + options.ip;
    for (const std::string& name : options.dns_names) alt_names += ",DNS:" + name;
    CertPtr cert = or_die(service::new_server_cert(keys_->ca, key.get(), options.ip, alt_names, validity));

    // The counter rises before use, so the first leaf is leaf1.pem with leaf1.key, and later
    // leaves do not overwrite earlier ones.
    const std::string stem = "leaf" + std::to_string(++issued_);
    LeafFiles files{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
    write_pem(files.cert_file, or_die(service::pem_of_cert(cert.get())));
    write_pem(files.key_file, or_die(service::pem_of_key(key.get())));
    return files;
}

// An absent header and an empty one both give an empty string; has_header tells them apart. The
// name must be given in lower case, as the handler stores it.
std::string SeenRequest::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

ScriptedHttpsPeer::ScriptedHttpsPeer(const LeafFiles& leaf, std::chrono::seconds idle_close,
                                     const std::string& address, int port)
    : server_(std::make_unique<httplib::SSLServer>(leaf.cert_file.c_str(), leaf.key_file.c_str())),
      address_(address) {
    if (!address.starts_with("127.")) die("HTTPS peer outside 127.0.0.0/8");
    if (!server_->is_valid()) die("HTTPS peer certificate");
    server_->set_keep_alive_timeout(idle_close.count());
    // The read time-out also bounds the TLS handshake; the library's 5 s ran
    // out for several handshakes at once on a loaded two-core machine.
    server_->set_read_timeout(30);
    // The library's default ends a connection after 5 requests.
    server_->set_keep_alive_max_count(1000);
    // Runs on the server's worker threads, possibly several at once, so the shared tables are
    // touched only inside the locked block.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        PeerReply reply;
        bool scripted = false;
        {
            std::lock_guard lock(mutex_);
            SeenRequest seen{req.method, req.target, {}, req.body, req.remote_port};
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                seen.headers.emplace(lower, value);
            }
            // Logged before the lookup and the delay, so a test can see a request that has no
            // script or is still waiting for its answer.
            seen_.push_back(std::move(seen));
            auto it = replies_.find(req.path);
            if (it != replies_.end()) {
                // Copied, so the lock is free during the delay and the test may replace the script
                // meanwhile.
                reply = it->second;
                scripted = true;
            }
        }
        if (!scripted) {
            res.status = 404;
            return;
        }
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        // The content providers below run after this handler has returned, so they share ownership
        // of the body.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        switch (reply.mode) {
            case PeerReply::Body::Whole:
                res.set_content(*body, reply.content_type.c_str());
                break;
            case PeerReply::Body::Chunked:
                res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body->size()) {
                        // A body of 10000 bytes goes out as 4096, 4096 and 1808; the next call
                        // finds the offset at the end and finishes the stream.
                        const size_t n = std::min<size_t>(4096, body->size() - offset);
                        sink.write(body->data() + offset, n);
                    } else {
                        sink.done();
                    }
                    return true;
                });
                break;
            case PeerReply::Body::Trickle:
                res.set_chunked_content_provider(
                    reply.content_type, [body, interval = reply.trickle_interval](size_t offset, httplib::DataSink& sink) {
                        if (offset >= body->size()) {
                            sink.done();
                            return true;
                        }
                        std::this_thread::sleep_for(interval);
                        return sink.write(body->data() + offset, 1);
                    });
                break;
            case PeerReply::Body::CloseMidBody:
                res.set_content_provider(body->size(), reply.content_type,
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
                                             // For 10 bytes the head announces 10 and the first
                                             // call sends 5. The next call comes with offset 5 and
                                             // returns false, which makes the library drop the
                                             // connection.
                                             if (offset == 0) sink.write(body->data(), body->size() / 2);
                                             return offset == 0;
                                         });
                break;
        }
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    if (port == 0) {
        port_ = server_->bind_to_any_port(address);
    } else if (server_->bind_to_port(address, port)) {
        port_ = port;
    }
    // A failed bind to a fixed port leaves port_ at its initial 0, so this one check covers both
    // ways of binding.
    if (port_ <= 0) die("bind HTTPS peer");
    // The constructor returns only when the server reports that it is running, so a stop from the
    // destructor cannot come before the loop has begun.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedHttpsPeer::~ScriptedHttpsPeer() {
    server_->stop();
    // The server's workers wait out the keep-alive time of every idle
    // connection a client still holds open before they notice the stop; an
    // end of input wakes them at once.
    for (const int fd : accepted_connections(port_)) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
}

void ScriptedHttpsPeer::reply(const std::string& path, PeerReply reply) {
    std::lock_guard lock(mutex_);
    // Replaces an earlier reply for the same path; requests already past their lookup keep the old
    // one.
    replies_[path] = std::move(reply);
}

// Returns a copy made under the lock, since workers may append while the test looks through it.
std::vector<SeenRequest> ScriptedHttpsPeer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

// The address has port 0 at bind, so the system picks a free one and getsockname reads it back.
ConnectionTrap::ConnectionTrap() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) die("trap socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        die("trap listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
        while (!stop_.load()) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit lets the loop look at stop_ again even when nobody connects.
            if (::poll(&p, 1, 20) > 0) {
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c >= 0) {
                    connections_.fetch_add(1);
                    ::close(c);
                }
            }
        }
    });
}

// The thread is joined before the socket closes, so it cannot poll or accept on a closed or reused
// descriptor.
ConnectionTrap::~ConnectionTrap() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
}

}  // namespace pw::testing
