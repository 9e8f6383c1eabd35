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

// Writes `frame` byte by byte, `spacingUs` apart. Gives the widest gap the
// writer itself made between two bytes (from before one write to after the
// next), in microseconds: above kPacedGapAllowedUs the frame may have been
// cut, through no fault of the slave.
//
// A line carries its bytes whatever else the machine does: while it writes,
// the thread runs ahead of ordinary work where the system allows it (a
// real-time priority below the slave's line thread), and as before after.
// The same with a spacing of its own before each byte: `spacingUs[i]`
// before byte i (from the first byte's write; `spacingUs[0]` unused).
inline qint64 writePaced(kvx::modbusmaster::SerialLine& line, const QByteArray& frame,
                         const std::vector<int>& spacingUs)
{
    int policy = SCHED_OTHER;
    sched_param was{};
    const bool known = ::pthread_getschedparam(::pthread_self(), &policy, &was) == 0;
    sched_param asLine{};
    asLine.sched_priority = 5;
    const bool raised = known && ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &asLine) == 0;
    struct Restore {
        bool raised;
        int policy;
        sched_param was;
        ~Restore()
        {
            if (raised)
                ::pthread_setschedparam(::pthread_self(), policy, &was);
        }
    } restore{raised, policy, was};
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

inline qint64 writePaced(kvx::modbusmaster::SerialLine& line, const QByteArray& frame, int spacingUs = 1100)
{
    return writePaced(line, frame, std::vector<int>(size_t(frame.size()), spacingUs));
}
