#pragma once
// An X server of our own (Xvfb) on a free display number, ended by its id:
// for tests of the real programs on a display.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QThread>

class Xvfb {
public:
    bool start(QString* error)
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (exe.isEmpty()) {
            *error = QStringLiteral("Xvfb not found (package xvfb)");
            return false;
        }
        for (int n = 90 + int(QCoreApplication::applicationPid() % 200), tries = 0; tries < 20; ++n, ++tries) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
                || QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
                continue;
            m_server.start(exe, {QStringLiteral(":%1").arg(n), QStringLiteral("-screen"), QStringLiteral("0"),
                                 QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_server.waitForStarted(60000))
                continue;
            // Clients connect once its socket is there: that takes seconds
            // on a busy machine, and is waited for far longer.
            QElapsedTimer t;
            t.start();
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
            while (t.elapsed() < 120000 && m_server.state() == QProcess::Running && !QFileInfo::exists(socket))
                QThread::msleep(50);
            if (m_server.state() == QProcess::Running && QFileInfo::exists(socket)) {
                m_display = QStringLiteral(":%1").arg(n);
                return true;
            }
            if (m_server.state() != QProcess::NotRunning) {
                m_server.kill();
                m_server.waitForFinished(5000);
            }
        }
        *error = QStringLiteral("Xvfb did not start");
        return false;
    }
    ~Xvfb()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000)) {
                m_server.kill();
                m_server.waitForFinished(2000);
            }
        }
    }
    QString display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};
