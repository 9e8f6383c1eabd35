#pragma once
// A master that sends a frame as a 9,600-baud line does, one byte every
// 1.1 ms (11 bits), from a test thread that the machine may wake late, on a
// pseudo-terminal of its own.
#include "SerialLine.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <thread>
#include <vector>

// Opens `master` on the master's end of a new pseudo-terminal, raw at
// 9,600 baud, and gives the path of its other end. Nothing stands between
// the two ends (no relay that a busy machine may hold up), so the only
// gaps inside a paced frame are those the writer makes.
inline bool openDirectPty(kvx::modbusmaster::SerialLine& master, QString* slavePath)
{
    if (!master.open(QStringLiteral("/dev/ptmx")))
        return false;
    char name[128] = {};
    if (::grantpt(master.handle()) != 0 || ::unlockpt(master.handle()) != 0
        || ::ptsname_r(master.handle(), name, sizeof name) != 0) {
        master.close();
        return false;
    }
    *slavePath = QString::fromLocal8Bit(name);
    return master.configure(9600, QStringLiteral("N"), 8, 1);
}

// The widest gap inside a frame that still keeps it whole at 9,600 baud,
// with room for the way through socat: the frame gap is 3.5 characters
// (4.0 ms), and a slave rightly cuts a frame there.
constexpr qint64 kPacedGapAllowedUs = 3000;

// While it lives, the calling thread, standing for a line that carries its
// bytes whatever else the machine does, runs ahead of ordinary work where
// the system allows it (a real-time priority below the slave's line
// thread); as before after.
class RunAsLine {
public:
    RunAsLine()
    {
        m_known = ::pthread_getschedparam(::pthread_self(), &m_policy, &m_was) == 0;
        sched_param asLine{};
        asLine.sched_priority = 5;
        m_raised = m_known && ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &asLine) == 0;
    }
    ~RunAsLine()
    {
        if (m_raised)
            ::pthread_setschedparam(::pthread_self(), m_policy, &m_was);
    }
    RunAsLine(const RunAsLine&) = delete;
    RunAsLine& operator=(const RunAsLine&) = delete;

private:
    bool m_known = false;
    bool m_raised = false;
    int m_policy = SCHED_OTHER;
    sched_param m_was{};
};

// Writes `frame` byte by byte, `spacingUs[i]` before byte i (from the first
// byte's write; `spacingUs[0]` unused), running as a line (`RunAsLine`).
// Gives the widest gap the writer itself made between two bytes (from
// before one write to after the next), in microseconds: above
// kPacedGapAllowedUs the frame may have been cut, through no fault of the
// slave.
inline qint64 writePaced(kvx::modbusmaster::SerialLine& line, const QByteArray& frame,
                         const std::vector<int>& spacingUs)
{
    const RunAsLine asLine;
    QElapsedTimer t;
    t.start();
    qint64 widest = 0;
    qint64 before = -1;
    for (qsizetype i = 0; i < frame.size(); ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(spacingUs.at(size_t(i))));
        const qint64 start = t.nsecsElapsed() / 1000;
        line.write(frame.sliced(i, 1));
        const qint64 done = t.nsecsElapsed() / 1000;
        if (before >= 0)
            widest = qMax(widest, done - before);
        before = start;
    }
    return widest;
}

// The same, `spacingUs` apart.
inline qint64 writePaced(kvx::modbusmaster::SerialLine& line, const QByteArray& frame, int spacingUs = 1100)
{
    return writePaced(line, frame, std::vector<int>(size_t(frame.size()), spacingUs));
}
