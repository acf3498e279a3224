#pragma once
// Plays the system browser against the sign-in's loopback listener: one
// connection per request, the answer read until the listener closes it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/unique_fd.h"

namespace pw::testing {

struct LoopbackBrowser {
    // Sends the request (at once, or one byte per `drip` until an answer
    // shows up) and reads the answer until the connection closes;
    // "(refused)" when nothing listens on the port.
    static std::string request(std::uint16_t port, std::string_view bytes,
                               std::chrono::milliseconds drip = std::chrono::milliseconds(0)) {
        UniqueFd socket = connect_to(port);
        if (!socket.valid()) return "(refused)";
        timeval generous{30, 0};
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
        if (drip.count() == 0) {
            (void)::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        } else {
            for (char byte : bytes) {
                pollfd ready{socket.get(), POLLIN, 0};
                if (::poll(&ready, 1, static_cast<int>(drip.count())) > 0) break;
                if (::send(socket.get(), &byte, 1, MSG_NOSIGNAL) != 1) break;
            }
        }
        std::string answer;
        std::array<char, 4096> buffer{};
        while (true) {
            const ssize_t got = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
            if (got <= 0) return answer;
            answer.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

    // A connection to the listener, or an invalid one when nothing listens.
    static UniqueFd connect_to(std::uint16_t port) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return UniqueFd();
        return socket;
    }

    static bool refused(std::uint16_t port) { return request(port, "") == "(refused)"; }

    static std::string status_line(std::string_view answer) {
        return std::string(answer.substr(0, answer.find("\r\n")));
    }
};

}  // namespace pw::testing
