#pragma once
// A TCP port that nothing listens on just now, for a server a test starts
// with a port of its own choosing a while later. It is taken below the range
// the system hands out to client sockets, so that the many clients of tests
// running beside this one never take it meanwhile.
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

inline quint16 freeLocalPort()
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        QTcpServer probe;
        const auto port = quint16(20000 + QRandomGenerator::global()->bounded(12000));
        if (probe.listen(QHostAddress::Any, port))
            return port;
    }
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
