#pragma once
// A TCP port of 127.0.0.1 that nothing listens on just now, for a server a
// test starts with a port of its own choosing.
#include <QHostAddress>
#include <QTcpServer>

inline quint16 freeLocalPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}
