#pragma once

// A loopback HTTPS server with a self-signed certificate made for the test, and the temporary
// directory it lives in.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

namespace update_test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-update-XXXXXX");
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A self-signed certificate for 127.0.0.1 and localhost; trusting the certificate itself is
// enough to trust the server.
struct Certificate {
    std::filesystem::path cert;
    std::filesystem::path key;

    static Certificate make(const std::filesystem::path& dir) {
        Certificate c{dir / "cert.pem", dir / "key.pem"};
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
            "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
            c.key.string() + "' -out '" + c.cert.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
        return c;
    }
};

// A port that nothing listens on: bound once by the system's choice, then given back.
inline int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Bound when made, so its addresses are known; routes are added through server() before
// start().
template <typename Server>
class LoopbackServer {
public:
    template <typename... Args>
    explicit LoopbackServer(std::string scheme, Args&&... args)
        : scheme_(std::move(scheme)), server_(std::forward<Args>(args)...) {
        // An updater kept alive by a test holds its connection open; stopping waits this long.
        server_.set_keep_alive_timeout(1);
        port_ = server_.bind_to_any_port("127.0.0.1");
    }
    ~LoopbackServer() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    Server& server() { return server_; }
    void start() {
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    std::string scheme_;
    Server server_;
    int port_ = 0;
    std::thread thread_;
};

class HttpsServer : public LoopbackServer<httplib::SSLServer> {
public:
    explicit HttpsServer(const Certificate& c)
        : LoopbackServer("https", c.cert.c_str(), c.key.c_str()) {}
};

class HttpServer : public LoopbackServer<httplib::Server> {
public:
    HttpServer() : LoopbackServer("http") {}
};

}  // namespace update_test
