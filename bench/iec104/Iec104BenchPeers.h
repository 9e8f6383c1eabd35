#pragma once
// The peers of the IEC 104 benches, plain POSIX code with blocking sockets
// on 127.0.0.1 (k 12, w 8; cause size 2, common address size 2, object
// address size 3):
//   bench104::Centre        a control centre: STARTDT, general interrogations,
//                           an S frame every w I frames, TESTFR answered
//   bench104::BareStation   a bare controlled station on one thread: its
//                           points in two arrays, each interrogation packed
//                           from them as it goes (M_SP_NA 15 to an ASDU,
//                           M_ME_NC 7), one send() per frame, waiting on the
//                           socket whenever k frames are unacknowledged
// The same code serves every bench, in a thread of the bench or as the
// program iec104_bare_station.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace bench104 {

constexpr int kK = 12;
constexpr int kW = 8;

inline bool sendAll(int fd, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Reads one whole APDU (waiting at most `waitMs` for each piece: generous,
// so that a busy machine makes a run slower, not failed); false when the
// peer is gone, fell silent or sent no frame.
inline bool readApdu(int fd, std::vector<unsigned char>& buf, std::vector<unsigned char>& frame, int waitMs = 60000)
{
    for (;;) {
        if (!buf.empty() && buf[0] != 0x68)
            return false;
        if (buf.size() >= 2 && buf.size() >= size_t(buf[1]) + 2) {
            const size_t len = size_t(buf[1]) + 2;
            frame.assign(buf.begin(), buf.begin() + long(len));
            buf.erase(buf.begin(), buf.begin() + long(len));
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, waitMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        unsigned char chunk[65536];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buf.insert(buf.end(), chunk, chunk + n);
    }
}

inline int nrOf(const std::vector<unsigned char>& f) { return (f[4] | (f[5] << 8)) >> 1; }
inline bool isI(const std::vector<unsigned char>& f) { return f.size() >= 6 && (f[2] & 1) == 0; }
inline bool isS(const std::vector<unsigned char>& f) { return f.size() >= 6 && (f[2] & 3) == 1; }

inline bool sendS(int fd, int vr)
{
    const unsigned char f[6] = {0x68, 4, 1, 0, (unsigned char)((vr << 1) & 0xFF), (unsigned char)((vr >> 7) & 0xFF)};
    return sendAll(fd, f, 6);
}

inline bool sendU(int fd, unsigned char first)
{
    const unsigned char f[6] = {0x68, 4, first, 0, 0, 0};
    return sendAll(fd, f, 6);
}

inline void putControl(unsigned char* f, int ns, int nr)
{
    f[2] = (unsigned char)((ns << 1) & 0xFF);
    f[3] = (unsigned char)((ns >> 7) & 0xFF);
    f[4] = (unsigned char)((nr << 1) & 0xFF);
    f[5] = (unsigned char)((nr >> 7) & 0xFF);
}

// C_IC_NA (type 100) with `cause`, common address `ca`, object address 0,
// QOI 20: the ASDU alone.
inline std::vector<unsigned char> interrogationAsdu(int cause, int ca = 1)
{
    return {100, 1, (unsigned char)cause, 0, (unsigned char)(ca & 0xFF), (unsigned char)(ca >> 8), 0, 0, 0, 20};
}

inline int connectTo(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// ---- the control centre ------------------------------------------------------

class Centre {
public:
    Centre() = default;
    Centre(const Centre&) = delete;
    Centre& operator=(const Centre&) = delete;
    ~Centre()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // Connects and starts data transfer; what the station sends on its own
    // at first is read and acknowledged until it has been quiet for
    // `quietMs`.
    bool start(unsigned short port, int quietMs = 300)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_buf.clear();
        m_vs = m_vr = m_acked = 0;
        m_fd = connectTo(port);
        if (m_fd < 0)
            return false;
        sendU(m_fd, 0x07);
        std::vector<unsigned char> f;
        bool confirmed = false;
        while (!confirmed && readApdu(m_fd, m_buf, f))
            confirmed = f.size() == 6 && f[2] == 0x0B;
        if (!confirmed)
            return false;
        while (readApdu(m_fd, m_buf, f, quietMs))
            take(f);
        if (m_vr != m_acked) {
            sendS(m_fd, m_vr);
            m_acked = m_vr;
        }
        return true;
    }

    // One general interrogation: the count of ASDUs of cause 20 between the
    // positive confirmation and the termination; -1 when the station fell
    // silent, closed or refused.
    int interrogate()
    {
        std::vector<unsigned char> gi(6);
        gi[0] = 0x68;
        const std::vector<unsigned char> asdu = interrogationAsdu(6);
        gi[1] = (unsigned char)(asdu.size() + 4);
        putControl(gi.data(), m_vs, m_vr);
        gi.insert(gi.end(), asdu.begin(), asdu.end());
        m_acked = m_vr;
        m_vs = (m_vs + 1) & 0x7FFF;
        if (!sendAll(m_fd, gi.data(), gi.size()))
            return -1;
        int asdus = 0;
        bool confirmed = false;
        std::vector<unsigned char> f;
        while (readApdu(m_fd, m_buf, f)) {
            const int kind = take(f);
            if (kind < 0)
                continue;
            const int type = f[6];
            const int cause = f[8] & 0x7F;
            if (type == 100 && cause == 7) {
                confirmed = true;
            } else if (type == 100 && cause == 10 && confirmed) {
                sendS(m_fd, m_vr);
                m_acked = m_vr;
                return asdus;
            } else if (type == 100) {
                return -1;
            } else if (cause == 20 && confirmed) {
                ++asdus;
            }
        }
        return -1;
    }

private:
    // Numbers an I frame and acknowledges every w of them; answers TESTFR.
    // -1 for S and U frames, else 0.
    int take(const std::vector<unsigned char>& f)
    {
        if (f.size() == 6 && f[2] == 0x43) {
            sendU(m_fd, 0x83);
            return -1;
        }
        if (!isI(f) || f.size() < 12)
            return -1;
        m_vr = (m_vr + 1) & 0x7FFF;
        if ((m_vr - m_acked + 32768) % 32768 >= kW) {
            sendS(m_fd, m_vr);
            m_acked = m_vr;
        }
        return 0;
    }

    int m_fd = -1;
    std::vector<unsigned char> m_buf;
    int m_vs = 0, m_vr = 0, m_acked = 0;
};

// ---- the bare station ----------------------------------------------------------

class BareStation {
public:
    // `single` single points at object addresses firstSingle.., `measured`
    // measured values at firstMeasured..; common address 1.
    BareStation(int single, int firstSingle, int measured, int firstMeasured)
        : m_firstSingle(firstSingle), m_firstMeasured(firstMeasured)
    {
        m_sp.resize(size_t(single));
        for (int i = 0; i < single; ++i)
            m_sp[size_t(i)] = (unsigned char)(i & 1);
        m_me.resize(size_t(measured));
        for (int i = 0; i < measured; ++i)
            m_me[size_t(i)] = float(i) + 0.5f;
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_listen, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    BareStation(const BareStation&) = delete;
    BareStation& operator=(const BareStation&) = delete;
    ~BareStation()
    {
        stop();
        ::close(m_listen);
    }
    unsigned short port() const { return m_port; }

    // Serves one control centre after another until stop().
    void serve()
    {
        for (;;) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_fd = fd;
            m_vs = m_vr = m_ackedVr = m_unacked = 0;
            m_buf.clear();
            std::vector<unsigned char> f;
            while (readApdu(fd, m_buf, f, -1) && handle(f)) {
            }
            m_fd = -1;
            ::close(fd);
        }
    }
    // Ends serve() (from another thread).
    void stop()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR);
    }

private:
    bool handle(const std::vector<unsigned char>& f)
    {
        if (f.size() == 6 && (f[2] & 3) == 3) {
            if (f[2] == 0x07)
                return sendU(m_fd, 0x0B);
            if (f[2] == 0x43)
                return sendU(m_fd, 0x83);
            if (f[2] == 0x13)
                return sendU(m_fd, 0x23);
            return true;
        }
        if (isS(f)) {
            ack(nrOf(f));
            return true;
        }
        if (!isI(f) || f.size() < 12)
            return false;
        m_vr = (m_vr + 1) & 0x7FFF;
        ack(nrOf(f));
        if (f[6] == 100 && (f[8] & 0x3F) == 6)
            return interrogation();
        if ((m_vr - m_ackedVr + 32768) % 32768 >= kW) {
            m_ackedVr = m_vr;
            return sendS(m_fd, m_vr);
        }
        return true;
    }
    void ack(int nr) { m_unacked = (m_vs - nr + 32768) % 32768; }

    bool interrogation()
    {
        unsigned char a[256];
        const std::vector<unsigned char> con = interrogationAsdu(7);
        if (!sendI(con.data(), int(con.size())))
            return false;
        const int single = int(m_sp.size());
        for (int i = 0; i < single; i += 15) {
            const int n = single - i < 15 ? single - i : 15;
            int len = head(a, 1, n);
            for (int e = 0; e < n; ++e) {
                len = ioa(a, len, m_firstSingle + i + e);
                a[len++] = m_sp[size_t(i + e)];
            }
            if (!sendI(a, len))
                return false;
        }
        const int measured = int(m_me.size());
        for (int i = 0; i < measured; i += 7) {
            const int n = measured - i < 7 ? measured - i : 7;
            int len = head(a, 13, n);
            for (int e = 0; e < n; ++e) {
                len = ioa(a, len, m_firstMeasured + i + e);
                std::memcpy(a + len, &m_me[size_t(i + e)], 4);
                len += 4;
                a[len++] = 0;
            }
            if (!sendI(a, len))
                return false;
        }
        const std::vector<unsigned char> term = interrogationAsdu(10);
        return sendI(term.data(), int(term.size()));
    }
    static int head(unsigned char* a, int type, int count)
    {
        a[0] = (unsigned char)type;
        a[1] = (unsigned char)count;
        a[2] = 20;
        a[3] = 0;
        a[4] = 1;
        a[5] = 0;
        return 6;
    }
    static int ioa(unsigned char* a, int len, int address)
    {
        a[len] = (unsigned char)(address & 0xFF);
        a[len + 1] = (unsigned char)((address >> 8) & 0xFF);
        a[len + 2] = (unsigned char)((address >> 16) & 0xFF);
        return len + 3;
    }
    // One I frame, once the window has room.
    bool sendI(const unsigned char* asdu, int n)
    {
        std::vector<unsigned char> f;
        while (m_unacked >= kK) {
            if (!readApdu(m_fd, m_buf, f, -1))
                return false;
            if (isI(f)) {
                m_vr = (m_vr + 1) & 0x7FFF;
                ack(nrOf(f));
            } else if (isS(f)) {
                ack(nrOf(f));
            } else if (f.size() == 6 && f[2] == 0x43) {
                sendU(m_fd, 0x83);
            }
        }
        unsigned char frame[262];
        frame[0] = 0x68;
        frame[1] = (unsigned char)(n + 4);
        putControl(frame, m_vs, m_vr);
        m_ackedVr = m_vr;
        std::memcpy(frame + 6, asdu, size_t(n));
        m_vs = (m_vs + 1) & 0x7FFF;
        ++m_unacked;
        return sendAll(m_fd, frame, size_t(n + 6));
    }

    std::vector<unsigned char> m_sp;
    std::vector<float> m_me;
    int m_firstSingle, m_firstMeasured;
    int m_listen = -1;
    volatile int m_fd = -1;
    unsigned short m_port = 0;
    std::vector<unsigned char> m_buf;
    int m_vs = 0, m_vr = 0, m_ackedVr = 0, m_unacked = 0;
};

} // namespace bench104
