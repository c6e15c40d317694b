// kw-rsync-greeter ANSWER: a scripted stand-in for an rsync daemon on a free
// port of 127.0.0.1. For each client it sends the daemon greeting, reads the
// client's greeting and module lines, answers with the line ANSWER and closes.
// Prints "PORT <n>" on standard output once it listens.
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void sendAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Reads until `lines` line ends have arrived, the peer closes or it is silent
// for a while.
void readLines(int fd, int lines)
{
    char c = 0;
    while (lines > 0) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return;
        if (::recv(fd, &c, 1, 0) != 1)
            return;
        if (c == '\n')
            --lines;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kw-rsync-greeter ANSWER\n");
        return 2;
    }
    const std::string answer = std::string(argv[1]) + "\n";
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(server, 8) != 0) {
        std::perror("kw-rsync-greeter");
        return 1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(server, reinterpret_cast<sockaddr *>(&addr), &len);
    std::printf("PORT %u\n", ntohs(addr.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        sendAll(client, "@RSYNCD: 31.0\n");
        readLines(client, 2);
        sendAll(client, answer);
        ::shutdown(client, SHUT_WR);
        readLines(client, 1);
        ::close(client);
    }
}
