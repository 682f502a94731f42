/*
 * Provides two test servers on loopback addresses. OpenServer wraps a LoopbackServer. Its
 * pre-routing handler answers every request itself, echoes the caller's Origin, and records each
 * Host header under a mutex. WebSocketServer owns a listening socket and a background thread. The
 * thread polls, reads one request head per connection, replies with the 101 handshake, and keeps
 * upgraded sockets open until the thread ends. Both classes start serving in their constructors,
 * and tests read port(), hosts() and handshakes() from another thread while the servers run.
 */
#pragma once

// Servers on loopback addresses that grant every page access, so that a page that cannot reach
// them is stopped by the page's own rules and not by the server.

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/unique_fd.hpp"
#include "support/loopback_server.hpp"

namespace loopback_test {

// An HTTP server on `address` that answers every GET and preflight from any origin, and
// remembers the Host header of every request it saw.
class OpenServer {
  public:
    explicit OpenServer(const std::string& address) : server_(address) {
        // Returning Handled ends routing here, so no route is registered and every method and path
        // gets this answer.
        server_.server().set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                {
                    std::lock_guard lock(mutex_);
                    hosts_.push_back(req.get_header_value("Host"));
                }
                // Echoing Origin grants whichever origin asked; a request without Origin gets an
                // empty value.
                res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
                res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
                res.set_header("Access-Control-Allow-Methods", "GET, POST");
                // A preflight (OPTIONS) gets 204 with no body; anything else gets 200 and the JSON
                // body.
                res.status = req.method == "OPTIONS" ? 204 : 200;
                if (req.method != "OPTIONS")
                    res.set_content(R"({"open":true})", "application/json");
                return httplib::Server::HandlerResponse::Handled;
            });
        server_.start();
    }
    std::uint16_t port() const { return server_.port(); }
    // Returns a copy taken under the lock, so the caller can read it while the handler keeps
    // appending.
    std::vector<std::string> hosts() const {
        std::lock_guard lock(mutex_);
        return hosts_;
    }

  private:
    // Mutable so that the const hosts() can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> hosts_;
    // Last, so that it stops serving before what its handler writes goes.
    orvanta_test::LoopbackServer<> server_;
};

// Accepts WebSocket handshakes on `address` from any origin and keeps each connection open
// until the server goes; counts the handshakes.
class WebSocketServer {
  public:
    explicit WebSocketServer(const char* address) {
        listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port stays zero, so bind lets the kernel choose one; getsockname then reads it back
        // into `bound`.
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &bound.sin_addr);
        socklen_t length = sizeof bound;
        // Any failure only records a test failure; the constructor still starts the thread.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
            ::listen(listener_.get(), 8) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            ADD_FAILURE() << "cannot listen on " << address;
        }
        port_ = ntohs(bound.sin_port);
        // Started last, after listener_ and port_ are set, since serve() reads listener_.
        thread_ = std::thread([this] { serve(); });
    }
    ~WebSocketServer() {
        // serve() checks stop_ at least every 50 ms through the poll timeout, but a client read in
        // progress can delay join by up to the 2-second receive timeout.
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    int handshakes() const { return handshakes_; }

  private:
    void serve() {
        // Holds accepted sockets so that clients see their connections stay open; they close when
        // serve() returns.
        std::vector<platform::UniqueFd> open;
        while (!stop_) {
            pollfd wait{listener_.get(), POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            // Bounds each read, because one thread serves every client in turn.
            const timeval limit{2, 0};
            ::setsockopt(client.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            std::string request;
            char buffer[2048];
            // Reads until the blank line ending the head, or until 16384 bytes. For example, a
            // 3000-byte head takes two reads of at most 2048 bytes.
            while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
                const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            const std::string answer = handshake_answer(request);
            // A request without a key gets no reply, and `client` closes at the end of this
            // iteration.
            if (answer.empty()) continue;
            (void)::send(client.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
            ++handshakes_;
            open.push_back(std::move(client));
        }
    }

    // The 101 answer to an upgrade request, or nothing when the request is none.
    static std::string handshake_answer(const std::string& request) {
        std::string key;
        std::size_t at = std::string::npos;
        // Only these two exact spellings of the header name are matched.
        for (const char* name : {"Sec-WebSocket-Key: ", "sec-websocket-key: "}) {
            if ((at = request.find(name)) != std::string::npos) {
                at += std::string(name).size();
                break;
            }
        }
        if (at == std::string::npos) return {};
        // The key runs to the next CRLF; if none follows, find gives npos and substr takes the
        // rest.
        key = request.substr(at, request.find("\r\n", at) - at);
        // WebSocket accept value: SHA-1 of the key plus this fixed GUID, then base64.
        const std::string seed = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
        g_checksum_update(sha1, reinterpret_cast<const guchar*>(seed.data()),
                          static_cast<gssize>(seed.size()));
        guint8 digest[20];
        // On input the length holds the buffer size (20 bytes for SHA-1); on output it holds the
        // bytes written.
        gsize digest_length = sizeof digest;
        g_checksum_get_digest(sha1, digest, &digest_length);
        g_checksum_free(sha1);
        gchar* accept = g_base64_encode(digest, digest_length);
        std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\n") +
                             "Upgrade: websocket\r\nConnection: Upgrade\r\n" +
                             "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
        g_free(accept);
        return answer;
    }

    platform::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because the serve thread increments it while the test thread reads it.
    std::atomic<int> handshakes_{0};
    std::thread thread_;
};

}  // namespace loopback_test
