#pragma once
// A libmodbus RTU slave on one end of a socat pseudo-terminal pair; the other
// end is the line that Teskar's code opens. Both processes are ended by their
// ids when the object goes.

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace kvx::monitor::test {

class SerialPeer {
public:
    ~SerialPeer()
    {
        for (QProcess* p : {&m_server, &m_socat}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(); }

    // mode: "ok", "badcrc" or "badaddr".
    bool start(const QString& mode, int unit, QString* error)
    {
        const QString a = m_dir.filePath(QStringLiteral("a"));
        const QString b = m_dir.filePath(QStringLiteral("b"));
        m_socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_socat.start(QStringLiteral("socat"),
                      {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
        if (!m_socat.waitForStarted(5000)) {
            *error = QStringLiteral("socat did not start");
            return false;
        }
        QDeadlineTimer deadline(5000);
        while (!(QFileInfo::exists(a) && QFileInfo::exists(b)) && !deadline.hasExpired())
            QThread::msleep(20);
        if (!QFileInfo::exists(a) || !QFileInfo::exists(b)) {
            *error = QStringLiteral("socat links missing");
            return false;
        }
        m_server.start(QStringLiteral(MODBUS_PEER_PATH), {a, QString::number(unit), mode});
        if (!m_server.waitForStarted(5000)) {
            *error = QStringLiteral("modbus peer did not start");
            return false;
        }
        while (!m_out.contains("READY")) {
            if (deadline.hasExpired() || !m_server.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
                *error = QStringLiteral("modbus peer not ready: ") + QString::fromLocal8Bit(m_server.readAllStandardError());
                return false;
            }
            m_out += m_server.readAllStandardOutput();
        }
        m_masterPath = b;
        return true;
    }

    QString masterPath() const { return m_masterPath; }

    // Waits until the peer printed `line` (bounded).
    bool waitForLine(const QByteArray& line, int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            m_out += m_server.readAllStandardOutput();
            if (m_out.split('\n').contains(line))
                return true;
            if (deadline.hasExpired())
                return false;
            m_server.waitForReadyRead(50);
        }
    }
    QByteArray output() const { return m_out; }

private:
    QTemporaryDir m_dir;
    QProcess m_socat, m_server;
    QByteArray m_out;
    QString m_masterPath;
};

// Tests against the peer: skipped where socat is missing.
class SerialPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!SerialPeer::available())
            GTEST_SKIP() << "socat is not installed";
    }
    // Starts the peer as slave `unit` and points the port variable
    // (KORVEX_COMn) at its line.
    void startPeer(const char* mode, int unit, const char* portVariable)
    {
        QString error;
        ASSERT_TRUE(peer.start(QString::fromLatin1(mode), unit, &error)) << error.toStdString();
        qputenv(portVariable, peer.masterPath().toLocal8Bit());
    }
    SerialPeer peer;
};

} // namespace kvx::monitor::test
