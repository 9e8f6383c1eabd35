#pragma once
// The libmodbus test server with blank registers, set by commands on its
// input while it is polled ("H 0 4242" sets holding register 0).
#include "PeerProcess.h"
#include "WaitFor.h"

#include <QRegularExpression>

class SettableModbusServer : public PeerProcess {
public:
    explicit SettableModbusServer(QString program) : m_program(std::move(program)) {}
    bool start(const QStringList& args)
    {
        return PeerProcess::start(m_program, QStringList{QStringLiteral("--image"), QStringLiteral("blank"),
                                                         QStringLiteral("--commands")} + args);
    }
    // Sets a register or bit and waits for the server to take it.
    bool set(const QString& command)
    {
        const int before = int(lines().count(QStringLiteral("SET")));
        write((command + QLatin1Char('\n')).toLatin1());
        return waitFor([&] { return lines().count(QStringLiteral("SET")) > before; }, 3000);
    }
    QStringList writes() { return lines().filter(QRegularExpression(QStringLiteral("^W "))); }

private:
    QString m_program;
};
