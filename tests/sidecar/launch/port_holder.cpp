// A test helper that holds a loopback TCP port: "listen PORT [ignore-term]" listens on it,
// "connect PORT" connects to it. It prints "ready" once the socket is set up and then waits
// until a signal ends it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const bool listen_mode = std::strcmp(argv[1], "listen") == 0;
    if (argc > 3 && std::strcmp(argv[3], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_mode) {
        const int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
        if (::listen(fd, 16) != 0) return 3;
    } else if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return 4;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) ::pause();
}
