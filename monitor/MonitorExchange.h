#pragma once
// One block or one write of the exchange thread over a serial line: request
// frames, the reply check, the trace "TxRx.txt" and the exchange counters.

#include "MonitorLogic.h"
#include "SerialLink.h"

namespace kvx::monitor {

class MonitorExchange {
public:
    explicit MonitorExchange(ISerialLink& link) : m_link(link) {}

    ExchangeResult readBlock(const MonitorSettings& s, Block block);
    ExchangeResult write(const MonitorSettings& s, const WriteCommand& command);

    quint64 exchanges() const { return m_exchanges; }
    quint64 failures() const { return m_failures; }

private:
    // Sends one RTU frame and judges the reply; false when the result failed.
    bool transact(const MonitorSettings& s, const QByteArray& frame, ExchangeResult& r,
                  modbus::Reply& reply);
    ExchangeResult& finish(ExchangeResult& r);

    ISerialLink& m_link;
    quint64 m_exchanges = 0;
    quint64 m_failures = 0;
};

} // namespace kvx::monitor
