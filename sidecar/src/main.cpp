// The stand-in sidecar: serves the sidecar's HTTP contract on 127.0.0.1 from memory.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "routes.hpp"
#include "store.hpp"

namespace {

// The host runs at most 64 commands at once, each on a connection of its own, beside the pages'.
constexpr std::size_t kWorkers = 72;

std::optional<int> parse_port(const char* text) {
    if (!text || !*text) return std::nullopt;
    long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<int>(value);
}

void fail(const std::string& message) {
    std::fprintf(stderr, "[tolvi-sidecar] %s\n", message.c_str());
}

}  // namespace

int main() {
    const char* probe = std::getenv("TOLVI_SIDECAR_PROBE");
    if (probe && std::string_view(probe) == "1") {
        std::puts("PROBE_OK");
        return 0;
    }

    const auto port = parse_port(std::getenv("TOLVI_SIDECAR_PORT"));
    if (!port) {
        fail("TOLVI_SIDECAR_PORT must hold a port number from 1 to 65535");
        return 2;
    }
    const char* token = std::getenv("TOLVI_SIDECAR_TOKEN");
    // Without a token every caller would be let in.
    if (!token || !*token) {
        fail("TOLVI_SIDECAR_TOKEN must be set");
        return 2;
    }

    // Termination signals are taken by one thread with sigwait, so the server is stopped from
    // ordinary code; every thread started after this inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    tolvi_sidecar::Store store;
    httplib::Server server;
    // Idle keep-alive connections hold up the end of the server; keep that wait short.
    server.set_keep_alive_timeout(1);
    // Clients reuse their connections (the host's HTTP client keeps one per request in flight,
    // the web engine about six): the connection stays open for many requests, and small answers
    // go out at once instead of waiting for the client's delayed acknowledgement of the last one.
    server.set_keep_alive_max_count(1000);
    server.set_tcp_nodelay(true);
    // Each open connection holds a worker until it has been idle for the keep-alive time, so
    // there are workers for as many connections as the host may have in flight at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    server.set_payload_max_length(1 << 20);
    tolvi_sidecar::install_routes(server, store, token, [] {
        tolvi_sidecar::log_line("[tolvi-sidecar] shutdown requested");
        ::kill(::getpid(), SIGTERM);
    });

    int listener = -1;
    server.set_socket_options([&listener](int sock) {
        httplib::default_socket_options(sock);
        listener = sock;
    });
    if (!server.bind_to_port("127.0.0.1", *port)) {
        fail("cannot listen on 127.0.0.1:" + std::to_string(*port));
        return 1;
    }
    // The library listens with a queue of five; a burst of the host's commands opens a
    // connection each, and a connection beyond the queue is dropped and only tried again by the
    // client a second later.
    if (listener >= 0) ::listen(listener, SOMAXCONN);

    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        int received = 0;
        sigwait(&stop_signals, &received);
        if (finished) return;
        // A signal that comes before the server runs is kept until it does.
        while (!server.is_running() && !finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!finished) server.stop();
    });

    tolvi_sidecar::log_line("[tolvi-sidecar] listening on 127.0.0.1:" + std::to_string(*port));
    const bool clean = server.listen_after_bind();
    finished = true;
    // Wakes the stopper when the server ended on its own.
    ::kill(::getpid(), SIGTERM);
    stopper.join();
    tolvi_sidecar::log_line("[tolvi-sidecar] stopped");
    return clean ? 0 : 1;
}
