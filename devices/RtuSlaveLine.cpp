#include "RtuSlaveLine.h"

#include "platform/MonotonicClock.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kvx::modbusslave {

namespace {
// How long the thread rests when nobody is at the other end of the line.
constexpr int HangUpRestMs = 100;
} // namespace

RtuSlaveLine::RtuSlaveLine(RequestHandler onRequest, DroppingHandler onDropping)
    : m_onRequest(std::move(onRequest)), m_onDropping(std::move(onDropping))
{
}

RtuSlaveLine::~RtuSlaveLine() { close(); }

bool RtuSlaveLine::open(const Settings& s, QString* error)
{
    close();
    QString why;
    if (!m_line.open(s.path, &why) || !m_line.configure(s.baud, s.parity, s.dataBits, s.stopBits, &why)) {
        m_line.close();
        if (error)
            *error = why;
        return false;
    }
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        m_line.close();
        if (error)
            *error = QStringLiteral("Не удалось запустить поток порта");
        return false;
    }
    m_line.flushInput();
    m_gapUs = modbus::RtuRequestAssembler::frameGapUsForBaud(s.baud);
    {
        std::lock_guard lock(m_mutex);
        m_reply.clear();
        m_replyDone = 0;
        m_dropping = false;
    }
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this, session = ++m_session] { run(session); });
    return true;
}

void RtuSlaveLine::close()
{
    if (m_thread.joinable()) {
        m_stop = true;
        wake();
        m_thread.join();
    }
    m_running = false;
    ++m_session;    // requests of the closed session still on their way are dropped
    m_line.close();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
        m_wakeFd = -1;
    }
    std::lock_guard lock(m_mutex);
    m_reply.clear();
    m_replyDone = 0;
}

void RtuSlaveLine::wake()
{
    if (m_wakeFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
}

void RtuSlaveLine::tellDropping(quint64 session, bool dropping)
{
    if (m_onDropping)
        m_inbox.post([this, session, dropping, count = m_counters.repliesDropped] {
            if (session == m_session && m_onDropping)
                m_onDropping(dropping, count);
        });
}

void RtuSlaveLine::replyDropped(quint64 session, qint64 nowUs)
{
    ++m_counters.repliesDropped;
    m_lastDropUs = nowUs;
    if (!m_dropping) {
        m_dropping = true;
        tellDropping(session, true);
    }
}

// A line that carries one reply among many it drops (a buffer that drains
// a little now and then) has not recovered: the episode ends with a reply
// written a second after the last drop.
void RtuSlaveLine::replySent(quint64 session, qint64 nowUs)
{
    ++m_counters.repliesSent;
    if (m_dropping && nowUs - m_lastDropUs >= ReplyWaitUs) {
        m_dropping = false;
        tellDropping(session, false);
    }
}

bool RtuSlaveLine::send(const QByteArray& frame)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) {
            ++m_counters.repliesDropped;
            return false;
        }
        if (!m_reply.isEmpty()) {
            replyDropped(m_session, SteadyClock().nowUs());
            return false;
        }
        m_reply = frame;
        m_replyDone = 0;
        m_replyDeadlineUs = SteadyClock().nowUs() + ReplyWaitUs;
    }
    wake();
    return true;
}

RtuSlaveLine::Counters RtuSlaveLine::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

// On the line's thread, under the lock's protection for the reply.
void RtuSlaveLine::writeReply(qint64 nowUs, quint64 session)
{
    std::lock_guard lock(m_mutex);
    if (m_reply.isEmpty())
        return;
    if (m_replyDone == 0 && nowUs > m_replyDeadlineUs) {
        // The line took nothing of it in time: the master has given up.
        replyDropped(session, nowUs);
        m_reply.clear();
        return;
    }
    const qsizetype n = m_line.writeAvailable(QByteArrayView(m_reply).sliced(m_replyDone));
    if (n < 0) {
        replyDropped(session, nowUs);
        m_reply.clear();
        m_replyDone = 0;
        return;
    }
    m_replyDone += n;
    if (m_replyDone == m_reply.size()) {
        replySent(session, nowUs);
        m_reply.clear();
        m_replyDone = 0;
    }
}

void RtuSlaveLine::run(quint64 session)
{
    IMonoClock& clock = SteadyClock();
    modbus::RtuRequestAssembler frames(unit());
    frames.setFrameGapUs(m_gapUs);
    // A silence is one this thread saw: the line empty when the gap was
    // over. Bytes read late (the thread woke late) may have arrived on time,
    // so the stamps of two reads alone never end a frame.
    frames.setSilenceFromStamps(false);
    auto deliver = [&](const QList<QByteArray>& requests) {
        for (const QByteArray& adu : requests)
            m_inbox.post([this, session, adu] {
                if (session == m_session && m_onRequest)
                    m_onRequest(adu);
            });
    };
    while (!m_stop.load()) {
        frames.setUnit(unit());
        const qint64 now = clock.nowUs();
        bool replyWaiting = false;
        qint64 replyDeadline = -1;
        {
            std::lock_guard lock(m_mutex);
            replyWaiting = !m_reply.isEmpty();
            if (replyWaiting && m_replyDone == 0)
                replyDeadline = m_replyDeadlineUs;
        }
        int timeoutMs = -1;
        auto until = [&](qint64 atUs) {
            if (atUs < 0)
                return;
            const int ms = int(qBound(qint64(0), (atUs - now + 999) / 1000, qint64(60'000)));
            timeoutMs = timeoutMs < 0 ? ms : qMin(timeoutMs, ms);
        };
        until(frames.silenceDueUs());
        until(replyDeadline);
        pollfd fds[2] = {{m_line.handle(), short(POLLIN | (replyWaiting ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, timeoutMs);
        if (r < 0 && errno != EINTR)
            ::poll(nullptr, 0, 10);
        if (r > 0 && (fds[1].revents & POLLIN)) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        if (m_stop.load())
            break;
        const qint64 t = clock.nowUs();
        bool arrived = false;
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            bool hangUp = false;
            const QByteArray bytes = m_line.readAvailable(4096, &hangUp);
            if (!bytes.isEmpty()) {
                // Stamped once read: the last of them had arrived by then.
                arrived = true;
                deliver(frames.feed(bytes, clock.nowUs()));
            } else if (hangUp) {
                // Nobody at the other end (a pseudo-terminal without its
                // master): listen again a little later instead of spinning.
                pollfd w{m_wakeFd, POLLIN, 0};
                ::poll(&w, 1, HangUpRestMs);
            }
        }
        // The line found empty once the gap is over (looked at again now: the
        // poll may have ended earlier, for a reply): the frame has ended.
        const qint64 due = frames.silenceDueUs();
        if (!arrived && due >= 0 && t >= due) {
            pollfd again{m_line.handle(), POLLIN, 0};
            if (::poll(&again, 1, 0) <= 0 || !(again.revents & POLLIN))
                deliver(frames.silence(t));
        }
        if (replyWaiting || (r > 0 && (fds[1].revents & POLLIN)))
            writeReply(t, session);
        std::lock_guard lock(m_mutex);
        m_counters.frames = frames.counters();
    }
}

} // namespace kvx::modbusslave
