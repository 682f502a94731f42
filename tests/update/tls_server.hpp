#pragma once

// Loopback HTTP and HTTPS servers, the latter with a self-signed certificate made for the test,
// and the temporary directory it lives in.

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/loopback_server.hpp"
#include "support/scratch.hpp"

namespace update_test {

using orvanta_test::read_file;

// A temporary directory of this suite's own.
class TempDir : public orvanta_test::TempDir {
  public:
    TempDir() : orvanta_test::TempDir("orvanta-update") {}
};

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

class HttpsServer : public orvanta_test::LoopbackServer<httplib::SSLServer> {
  public:
    explicit HttpsServer(const Certificate& c)
        : LoopbackServer("127.0.0.1", c.cert.c_str(), c.key.c_str()) {
        // An updater kept alive by a test holds its connection open; stopping waits this long.
        server().set_keep_alive_timeout(1);
    }
};

class HttpServer : public orvanta_test::LoopbackServer<httplib::Server> {
  public:
    HttpServer() { server().set_keep_alive_timeout(1); }
};

}  // namespace update_test
