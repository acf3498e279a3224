#pragma once
// The listeners: HTTPS always, plain HTTP on request (for browser tests of the
// web edition on loopback, where http://127.0.0.1 is a secure context). Both
// serve the same routes.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/result.h"
#include "service/routes.h"
#include "service/test_control.h"
#include "service/tls.h"
#include "service/web_edition.h"

namespace pw::service {

struct ListenOptions {
    std::string host = "127.0.0.1";
    int https_port = 0;               // 0: a free port
    std::optional<int> http_port;     // none: no plain listener
};

class CloudServer {
public:
    // test_control is null unless the service was started with --test-control.
    static Result<std::unique_ptr<CloudServer>> start(ServiceContext& ctx, const WebUi& ui, const TlsFiles& tls,
                                                      const ListenOptions& listen, TestControl* test_control);
    ~CloudServer();

    int https_port() const { return https_port_; }
    std::optional<int> http_port() const { return http_port_; }
    void stop();

private:
    CloudServer() = default;
    RouteList routes_;
    std::vector<std::unique_ptr<httplib::Server>> servers_;
    std::vector<std::thread> threads_;
    int https_port_ = 0;
    std::optional<int> http_port_;
};

}  // namespace pw::service
