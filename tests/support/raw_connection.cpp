/*
 * Speaks to a local port over a plain blocking socket, so a test decides each byte sent. receive()
 * gathers the answer and notes when the peer has gone; closed_by_peer() relies on that note.
 */
#include "support/raw_connection.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zentavo::test {

using namespace std::chrono_literals;

RawConnection::RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(const std::string& bytes) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the test
    // process.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string RawConnection::receive(std::chrono::milliseconds limit) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd waiting{fd_, POLLIN, 0};
        // The limit restarts with each wait, so it bounds silence and not the total time.
        if (::poll(&waiting, 1, static_cast<int>(limit.count())) <= 0) return text;
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) {
            closed_ = true;
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find("\r\n\r\n") != std::string::npos && limit > 200ms) limit = 200ms;  // the rest of an answer
    }
}

bool RawConnection::closed_by_peer() {
    // Polls without waiting; bytes still pending are read and dropped.
    receive(0ms);
    return closed_;
}

int status_of(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    return std::stoi(answer.substr(9, 3));
}

}  // namespace zentavo::test
