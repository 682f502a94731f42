#pragma once

// An HTTP(S) server of the test's own on a loopback address: bound when made, so its port and
// addresses are known before it serves; routes are added through server() before start(), and
// it stops with the object.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace orvanta_test {

template <typename Server = httplib::Server>
class LoopbackServer {
  public:
    // `args` go to the server's constructor (an HTTPS server's certificate and key).
    template <typename... Args>
    explicit LoopbackServer(std::string address = "127.0.0.1", Args&&... args)
        : address_(std::move(address)), server_(std::forward<Args>(args)...) {
        port_ = static_cast<std::uint16_t>(server_.bind_to_any_port(address_));
        EXPECT_GT(port_, 0) << "cannot listen on " << address_;
    }
    ~LoopbackServer() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    Server& server() { return server_; }
    // Serves on a thread of its own; returns once requests are taken.
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        constexpr bool tls = requires(Server& s) { s.ssl_context(); };
        return std::string(tls ? "https" : "http") + "://" + address_ + ":" +
               std::to_string(port_) + path;
    }

  private:
    std::string address_;
    Server server_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace orvanta_test
