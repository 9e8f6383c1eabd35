#pragma once
// A hand-driven TCP peer on 127.0.0.1 for tests that need a device to
// misbehave in one chosen way (answer late, speak unasked). It takes one
// client and runs `serve` for it on a thread of its own; stop() (or the
// destructor) ends the thread and closes both sockets.
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class RawTcpPeer {
public:
    using Serve = std::function<void(RawTcpPeer& peer, int client)>;

    RawTcpPeer() = default;
    RawTcpPeer(const RawTcpPeer&) = delete;
    ~RawTcpPeer() { stop(); }

    // Listens on a free port of 127.0.0.1; the port, or 0 on failure.
    int listen()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
            || ::listen(m_listen, 1) != 0)
            return 0;
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    // Accepts one client on a thread and hands it to `serve`.
    void start(Serve serve)
    {
        m_thread = std::thread([this, serve = std::move(serve)] {
            const int c = ::accept(m_listen, nullptr, nullptr);
            if (c < 0)
                return;
            m_client = c;
            timeval tv{0, 100000}; // receives wake up to look at stopping()
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            serve(*this, c);
        });
    }

    bool stopping() const { return m_done.load(); }

    // Receives exactly n bytes; false when stopped or the client went away.
    bool receive(int client, unsigned char* buf, int n)
    {
        int got = 0;
        while (got < n && !stopping()) {
            const ssize_t r = ::recv(client, buf + got, size_t(n - got), 0);
            if (r > 0)
                got += int(r);
            else if (r == 0)
                return false;
        }
        return got == n;
    }
    static void send(int client, const unsigned char* buf, int n) { ::send(client, buf, size_t(n), MSG_NOSIGNAL); }

    void stop()
    {
        m_done = true;
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR); // ends a waiting accept
        if (m_thread.joinable())
            m_thread.join();
        if (m_client >= 0)
            ::close(m_client);
        if (m_listen >= 0)
            ::close(m_listen);
        m_client = m_listen = -1;
    }

private:
    int m_listen = -1;
    int m_client = -1;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};
