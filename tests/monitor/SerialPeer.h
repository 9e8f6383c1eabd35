#pragma once
// A libmodbus RTU slave on one end of a socat pseudo-terminal pair; the other
// end is the line that Teskar's code opens. Both processes are ended by their
// ids when the object goes.

#include "PeerProcess.h"

#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kvx::monitor::test {

class SerialPeer {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(); }

    // mode: "ok", "badcrc" or "badaddr".
    bool start(const QString& mode, int unit, QString* error)
    {
        if (!m_pair.start(m_dir.path())) {
            *error = QStringLiteral("socat pseudo-terminals missing");
            return false;
        }
        if (!m_server.start(QStringLiteral(MODBUS_PEER_PATH),
                            {QStringLiteral("--image"), QStringLiteral("ramp"), QStringLiteral("--log"),
                             QStringLiteral("image"), QStringLiteral("--reply"), mode, QStringLiteral("rtu"),
                             m_pair.a, QStringLiteral("9600"), QString::number(unit)})) {
            *error = QStringLiteral("modbus peer did not start");
            return false;
        }
        if (!m_server.waitLine(QStringLiteral("READY"), 5000)) {
            *error = QStringLiteral("modbus peer not ready: ") + m_server.errors();
            return false;
        }
        m_masterPath = m_pair.b;
        return true;
    }

    QString masterPath() const { return m_masterPath; }

    // Waits until the peer printed `line` (bounded).
    bool waitForLine(const QByteArray& line, int ms)
    {
        const QString wanted = QString::fromUtf8(line);
        return waitFor([&] { return m_server.lines().contains(wanted); }, ms);
    }
    QByteArray output() { return m_server.lines().join(QLatin1Char('\n')).toUtf8(); }

private:
    QTemporaryDir m_dir;
    // Declared after the folder, so both are ended before it goes.
    SocatPair m_pair;
    PeerProcess m_server;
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
