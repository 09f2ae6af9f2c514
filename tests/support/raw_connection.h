#pragma once

#include <chrono>
#include <string>

namespace zentavo::test {

// A raw loopback connection, for clients the HTTP library would never be.
class RawConnection {
public:
    explicit RawConnection(int port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(const std::string& bytes);

    // What arrives until the peer closes or `limit` passes without a byte.
    std::string receive(std::chrono::milliseconds limit);
    bool closed_by_peer();

private:
    int fd_;
    bool connected_ = false;
    bool closed_ = false;
};

// The status code of a raw HTTP/1.1 answer, 0 when it is none.
int status_of(const std::string& answer);

}  // namespace zentavo::test
