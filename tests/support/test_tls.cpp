#include "support/test_tls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pw::testing {
namespace {

namespace fs = std::filesystem;

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

[[noreturn]] void die(const char* what) { throw std::runtime_error(std::string("test TLS kit: ") + what); }

void check(int ok, const char* what) {
    if (ok <= 0) die(what);
}

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) die("key generation");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) die("extension");
    check(X509_add_ext(cert, ext, -1), "add extension");
    X509_EXTENSION_free(ext);
}

CertPtr new_cert(const std::string& common_name, EVP_PKEY* subject_key, long from, long until) {
    CertPtr cert(X509_new());
    check(X509_set_version(cert.get(), 2), "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "serial");
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), until);
    check(X509_set_pubkey(cert.get(), subject_key), "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
          "subject");
    return cert;
}

void write_pem(const fs::path& path, const std::function<int(FILE*)>& write) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) die("open PEM file");
    const int ok = write(f);
    std::fclose(f);
    check(ok, "write PEM");
}

}  // namespace

struct TestPki::Keys {
    KeyPtr ca_key;
    CertPtr ca_cert;
};

TestPki::TestPki(std::string common_name) : keys_(std::make_unique<Keys>()) {
    keys_->ca_key = new_key();
    keys_->ca_cert = new_cert(common_name, keys_->ca_key.get(), -3600, 2 * 86400);
    X509* ca = keys_->ca_cert.get();
    check(X509_set_issuer_name(ca, X509_get_subject_name(ca)), "issuer");
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    check(X509_sign(ca, keys_->ca_key.get(), EVP_sha256()), "sign CA");
    ca_file_ = dir_ / "ca.pem";
    write_pem(ca_file_, [&](FILE* f) { return PEM_write_X509(f, ca); });
}

TestPki::~TestPki() = default;

LeafFiles TestPki::issue_leaf(const LeafOptions& options) {
    KeyPtr key = new_key();
    CertPtr cert = new_cert(options.ip, key.get(), options.valid_from_seconds, options.valid_until_seconds);
    X509* leaf = cert.get();
    X509* ca = keys_->ca_cert.get();
    check(X509_set_issuer_name(leaf, X509_get_subject_name(ca)), "issuer");
    add_extension(leaf, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf, ca, NID_key_usage, "critical,digitalSignature");
    add_extension(leaf, ca, NID_ext_key_usage, "serverAuth");
    add_extension(leaf, ca, NID_subject_alt_name, ("IP:" + options.ip).c_str());
    add_extension(leaf, ca, NID_authority_key_identifier, "keyid:always");
    check(X509_sign(leaf, keys_->ca_key.get(), EVP_sha256()), "sign leaf");

    const std::string stem = "leaf" + std::to_string(++issued_);
    LeafFiles files{dir_ / (stem + ".pem"), dir_ / (stem + ".key")};
    write_pem(files.cert_file, [&](FILE* f) { return PEM_write_X509(f, leaf); });
    write_pem(files.key_file, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return files;
}

std::string SeenRequest::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

ScriptedHttpsPeer::ScriptedHttpsPeer(const LeafFiles& leaf)
    : server_(std::make_unique<httplib::SSLServer>(leaf.cert_file.c_str(), leaf.key_file.c_str())) {
    if (!server_->is_valid()) die("HTTPS peer certificate");
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        PeerReply reply;
        bool scripted = false;
        {
            std::lock_guard lock(mutex_);
            SeenRequest seen{req.method, req.target, {}, req.body};
            for (const auto& [name, value] : req.headers) {
                std::string lower = name;
                std::transform(lower.begin(), lower.end(), lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                seen.headers.emplace(lower, value);
            }
            seen_.push_back(std::move(seen));
            auto it = replies_.find(req.path);
            if (it != replies_.end()) {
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
        auto body = std::make_shared<std::string>(std::move(reply.body));
        switch (reply.mode) {
            case PeerReply::Body::Whole:
                res.set_content(*body, reply.content_type.c_str());
                break;
            case PeerReply::Body::Chunked:
                res.set_chunked_content_provider(reply.content_type, [body](size_t offset, httplib::DataSink& sink) {
                    if (offset < body->size()) {
                        const size_t n = std::min<size_t>(4096, body->size() - offset);
                        sink.write(body->data() + offset, n);
                    } else {
                        sink.done();
                    }
                    return true;
                });
                break;
            case PeerReply::Body::CloseMidBody:
                res.set_content_provider(body->size(), reply.content_type,
                                         [body](size_t offset, size_t, httplib::DataSink& sink) {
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
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) die("bind HTTPS peer");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedHttpsPeer::~ScriptedHttpsPeer() {
    server_->stop();
    thread_.join();
}

void ScriptedHttpsPeer::reply(const std::string& path, PeerReply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::vector<SeenRequest> ScriptedHttpsPeer::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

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

ConnectionTrap::~ConnectionTrap() {
    stop_.store(true);
    thread_.join();
    ::close(fd_);
}

}  // namespace pw::testing
