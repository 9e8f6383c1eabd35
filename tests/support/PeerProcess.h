#pragma once
// Outside processes of the tests: the libmodbus servers, socat
// pseudo-terminal pairs, Python scripts. Each is ended by its own id.
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <functional>
#include <memory>

class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    ~PeerProcess() { stop(); }

    bool start(const QString& program, const QStringList& args)
    {
        m_lines.clear();
        m_buffer.clear();
        m_p = std::make_unique<QProcess>();
        m_p->setProcessChannelMode(QProcess::SeparateChannels);
        m_p->start(program, args);
        return m_p->waitForStarted(5000);
    }
    void stop()
    {
        if (m_p && m_p->state() != QProcess::NotRunning) {
            m_p->kill();
            m_p->waitForFinished(5000);
        }
        m_p.reset();
    }
    bool running() const { return m_p && m_p->state() == QProcess::Running; }
    // Lines written on standard output so far.
    const QStringList& lines()
    {
        if (m_p) {
            m_buffer += m_p->readAllStandardOutput();
            int nl;
            while ((nl = int(m_buffer.indexOf('\n'))) >= 0) {
                m_lines << QString::fromUtf8(m_buffer.left(nl)).trimmed();
                m_buffer.remove(0, nl + 1);
            }
        }
        return m_lines;
    }
    bool waitLine(const QString& prefix, int ms, QString* line = nullptr)
    {
        return waitFor([&] {
            for (const QString& l : lines())
                if (l.startsWith(prefix)) {
                    if (line)
                        *line = l;
                    return true;
                }
            return false;
        }, ms);
    }
    QString errors() { return m_p ? QString::fromUtf8(m_p->readAllStandardError()) : QString(); }
    // Writes to the process's standard input.
    bool write(const QByteArray& data) { return m_p && m_p->write(data) == data.size(); }

private:
    std::unique_ptr<QProcess> m_p;
    QByteArray m_buffer;
    QStringList m_lines;
};

// A pair of connected pseudo-terminals made by socat: `a` and `b` are links.
class SocatPair {
public:
    bool start(const QString& dir)
    {
        a = QDir(dir).filePath(QStringLiteral("a"));
        b = QDir(dir).filePath(QStringLiteral("b"));
        if (!m_p.start(QStringLiteral("socat"), {QStringLiteral("-d"), QStringLiteral("-d"),
                                                 QStringLiteral("pty,raw,echo=0,link=") + a,
                                                 QStringLiteral("pty,raw,echo=0,link=") + b}))
            return false;
        return waitFor([&] { return QFile::exists(a) && QFile::exists(b); }, 5000);
    }
    void stop() { m_p.stop(); }
    QString a, b;

private:
    PeerProcess m_p;
};
