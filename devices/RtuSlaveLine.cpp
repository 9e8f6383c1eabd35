#include "RtuSlaveLine.h"

#include "platform/MonotonicClock.h"

#include <cerrno>
#include <ctime>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kvx::modbusslave {

namespace {
// How long the thread rests when nobody is at the other end of the line.
constexpr int HangUpRestMs = 100;

// Asks the scheduler for short time slices for the calling thread (100 us,
// the least it grants; no privilege needed). The thread runs a moment at a
// time, and a thread that asks for short slices is put ahead of busy ones
// when it wakes: the line's bytes are stamped as they arrive, not a busy
// thread's slice (some milliseconds) later. A kernel that does not know the
// request leaves the thread as it was.
void askForShortSlices()
{
    struct {
        quint32 size;
        quint32 policy;
        quint64 flags;
        qint32 nice;
        quint32 priority;
        quint64 runtime;    // the slice asked for, ns
        quint64 deadline;
        quint64 period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.nice = qint32(::getpriority(PRIO_PROCESS, 0));
    attr.runtime = 100'000;
    [[maybe_unused]] const long r = ::syscall(SYS_sched_setattr, 0, &attr, 0);
}

// The line's thread runs ahead of busy threads where the system allows it:
// a real-time priority (the thread sleeps in `ppoll` between the line's
// bytes, so it takes a processor only for the moments it has work), else a
// raised nice value, else short time slices. Gives what was granted.
RtuSlaveLine::Scheduling raisePriority()
{
    sched_param param{};
    param.sched_priority = 10;
    if (::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0)
        return RtuSlaveLine::Scheduling::RealTime;
    const pid_t tid = pid_t(::syscall(SYS_gettid));
    if (::setpriority(PRIO_PROCESS, id_t(tid), -10) == 0) {
        askForShortSlices();
        return RtuSlaveLine::Scheduling::Raised;
    }
    askForShortSlices();
    return RtuSlaveLine::Scheduling::ShortSlices;
}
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
        m_replies.clear();
        m_replyDone = 0;
        m_dropping = false;
        m_nextReplyUs = 0;
        m_baud = s.baud;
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
    m_replies.clear();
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
        const qint64 now = SteadyClock().nowUs();
        if (m_replies.size() >= MaxQueuedReplies) {
            replyDropped(m_session, now);
            return false;
        }
        m_replies.append({frame, now + ReplyWaitUs});
    }
    wake();
    return true;
}

RtuSlaveLine::Counters RtuSlaveLine::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

qint64 RtuSlaveLine::replyGapEndUs(qint64 firstByteUs, qsizetype length, int baud)
{
    return firstByteUs + length * modbus::RtuRequestAssembler::charUsForBaud(baud)
           + modbus::RtuRequestAssembler::frameGapUsForBaud(baud);
}

qint64 RtuSlaveLine::replyGapDueUs(qint64 nowUs) const
{
    if (m_replies.isEmpty() || m_replyDone > 0 || nowUs >= m_nextReplyUs)
        return -1;
    return m_nextReplyUs;
}

// On the line's thread: writes what the line takes of the replies, in turn,
// each a frame gap (3.5 characters) after the line has sent the one before,
// so that a master that frames by silence reads them apart. When the line
// has sent a reply is reckoned from when its first byte was written and the
// baud rate: the port cannot tell (a UART's FIFO and a USB adapter's buffer
// hold bytes its queue no longer counts).
void RtuSlaveLine::writeReply(qint64 nowUs, quint64 session)
{
    std::lock_guard lock(m_mutex);
    while (!m_replies.isEmpty()) {
        const QueuedReply& reply = m_replies.first();
        if (m_replyDone == 0 && nowUs > reply.deadlineUs) {
            // The line took nothing of it in time: the master has given up.
            replyDropped(session, nowUs);
            m_replies.removeFirst();
            continue;
        }
        if (m_replyDone == 0 && m_nextReplyUs > 0 && nowUs < m_nextReplyUs)
            return;     // on when the gap after the last reply is over
        const qsizetype n = m_line.writeAvailable(QByteArrayView(reply.frame).sliced(m_replyDone));
        if (n < 0) {
            replyDropped(session, nowUs);
            m_replies.removeFirst();
            m_replyDone = 0;
            continue;
        }
        if (m_replyDone == 0 && n > 0)
            m_replyStartUs = nowUs;
        m_replyDone += n;
        if (m_replyDone < reply.frame.size())
            return;     // the line is full: on when it drains
        replySent(session, nowUs);
        m_nextReplyUs = replyGapEndUs(m_replyStartUs, reply.frame.size(), m_baud);
        m_replies.removeFirst();
        m_replyDone = 0;
    }
}

void RtuSlaveLine::run(quint64 session)
{
    m_scheduling = raisePriority();
    IMonoClock& clock = SteadyClock();
    modbus::RtuRequestAssembler frames(unit());
    frames.setFrameGapUs(m_gapUs);
    frames.setCharUs(modbus::RtuRequestAssembler::charUsForBaud(m_baud));
    auto deliver = [&](const QList<QByteArray>& requests) {
        for (const QByteArray& adu : requests)
            m_inbox.post([this, session, adu] {
                if (session == m_session && m_onRequest)
                    m_onRequest(adu);
            });
    };
    while (!m_stop.load()) {
        frames.setUnit(unit());
        bool replyWaiting = false;
        qint64 replyDeadline = -1;
        qint64 replyGapDue = -1;
        {
            std::lock_guard lock(m_mutex);
            replyWaiting = !m_replies.isEmpty();
            if (replyWaiting && m_replyDone == 0)
                replyDeadline = m_replies.first().deadlineUs;
            replyGapDue = replyGapDueUs(clock.nowUs());
        }
        // A reply that waits for the frame gap after the last one is not
        // written before it: the thread wakes for it.
        const bool writable = replyWaiting && replyGapDue < 0;
        // Woken to the microsecond when the silence after the last byte is
        // due: a request that waits for it is handed over at once.
        qint64 wakeAt = -1;
        for (const qint64 at : {frames.silenceDueUs(), replyDeadline, replyGapDue})
            if (at >= 0 && (wakeAt < 0 || at < wakeAt))
                wakeAt = at;
        timespec timeout{};
        if (wakeAt >= 0) {
            const qint64 us = qBound(qint64(0), wakeAt - clock.nowUs(), qint64(60'000'000));
            timeout.tv_sec = time_t(us / 1'000'000);
            timeout.tv_nsec = long(us % 1'000'000) * 1000;
        }
        pollfd fds[2] = {{m_line.handle(), short(POLLIN | (writable ? POLLOUT : 0)), 0}, {m_wakeFd, POLLIN, 0}};
        const int r = ::ppoll(fds, 2, wakeAt >= 0 ? &timeout : nullptr, nullptr);
        // The thread waits in the poll, so it wakes as bytes arrive; when it
        // wakes late, bytes read at once are dated back by the time the line
        // takes to carry them (see RtuRequestAssembler::setCharUs()).
        const qint64 t = clock.nowUs();
        if (r < 0 && errno != EINTR)
            ::poll(nullptr, 0, 10);
        if (r > 0 && (fds[1].revents & POLLIN)) {
            quint64 count = 0;
            [[maybe_unused]] const ssize_t n = ::read(m_wakeFd, &count, sizeof count);
        }
        if (m_stop.load())
            break;
        bool arrived = false;
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            bool hangUp = false;
            const QByteArray bytes = m_line.readAvailable(4096, &hangUp);
            if (!bytes.isEmpty()) {
                arrived = true;
                // Stamped once read: every byte of them had come by then.
                deliver(frames.feed(bytes, clock.nowUs()));
            } else if (hangUp) {
                // Nobody at the other end (a pseudo-terminal without its
                // master): listen again a little later instead of spinning.
                pollfd w{m_wakeFd, POLLIN, 0};
                ::poll(&w, 1, HangUpRestMs);
            }
        }
        // Nothing arrived up to t: once that is the gap after the last byte,
        // the line is silent.
        if (!arrived)
            deliver(frames.silence(t));
        if (replyWaiting || (r > 0 && (fds[1].revents & POLLIN)))
            writeReply(t, session);
        std::lock_guard lock(m_mutex);
        m_counters.frames = frames.counters();
    }
}

} // namespace kvx::modbusslave
