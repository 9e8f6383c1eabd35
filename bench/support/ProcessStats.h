#pragma once
// What a running process costs, read from /proc: its processor time, the
// context switches of all its threads (its wake-ups) and its memory.
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <unistd.h>

namespace benchproc {

struct Sample {
    double cpuSeconds = 0; // user + system
    double switches = 0;   // voluntary and involuntary, all threads
};

// `pid` is a process id, or "self".
inline bool sample(const QString& pid, Sample& s)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks) in parentheses.
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 15)
        return false;
    const double tick = double(sysconf(_SC_CLK_TCK));
    s.cpuSeconds = (f[11].toDouble() + f[12].toDouble()) / tick; // utime, stime
    s.switches = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile st(QStringLiteral("/proc/%1/task/%2/status").arg(pid, task));
        if (!st.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : st.readAll().split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                s.switches += line.mid(line.indexOf(':') + 1).trimmed().toDouble();
    }
    return true;
}

// A line of /proc/<pid>/status in megabytes ("VmRSS:", "VmHWM:"); 0 when
// there is none.
inline double statusMB(const QString& pid, const char* key)
{
    QFile st(QStringLiteral("/proc/%1/status").arg(pid));
    if (!st.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : st.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

} // namespace benchproc
